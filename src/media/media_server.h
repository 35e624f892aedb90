// The media server: a small HTTP/1.1 server on its own threads that serves
// catalogue files by CRC and size ("/c/"), the songs of stream radio
// stations ("/radio/") and cinema screens ("/cinema/").
//
// One accept thread and at most 64 connection threads. They never touch the
// world or the catalogue tables: the main thread hands them an index of the
// files (shared immutable buffers, or disk paths with the stamp of the file
// as it was added) each time the content has been rebuilt, under the media
// lock. While the content is being rebuilt the server is loading and
// catalogue requests are answered 404.
#pragma once
#include <cstddef>
#include <cstdint>

const int MEDIA_CONNECTIONS_MAX = 64;
// Connections one address may hold at once (our figure): one address cannot
// take all 64 slots and lock every other client out. The machine's own
// address (127.0.0.1: a local proxy in front of the server, tools) is not
// limited.
const int MEDIA_CONNECTIONS_PER_ADDRESS = 8;
const int MEDIA_LISTEN_BACKLOG = 16;
const int MEDIA_SOCKET_TIMEOUT_MS = 8000;
const int MEDIA_REQUEST_TIME_MS = 10000;
const int MEDIA_REQUESTS_PER_CONNECTION = 4000;
const size_t MEDIA_STREAM_PIECE = 65536;
const size_t MEDIA_RADIO_PIECE = 16384;
const int64_t MEDIA_RADIO_BYTES_PER_SECOND = 700000;

// Besides content_http, radio stream stations and cinema screens need the
// server; they mark it before they start it.
enum : uint8_t { MEDIA_NEED_RADIO = 1, MEDIA_NEED_CINEMA = 2 };
void media_server_mark_needed(uint8_t need);
// Listens unless it runs already or nothing needs it; true when it runs.
bool media_server_start();
bool media_server_running();
// The port it listens on, 0 when it does not run.
int media_server_port();
// The port it would use: radio_http_port, or the game port when negative.
int media_server_configured_port();
// At process end: closes the listener, ends every connection and joins all
// threads.
void media_server_stop();
// Live connection threads.
int media_server_connections();

// The content is being rebuilt (catalogue requests get 404) / is complete
// (the index of the catalogue's files is built anew).
void media_set_loading();
void media_set_running();

// Cinema screens serve their viewers on the connection's thread.
using MediaCinemaHandler = void (*)(int fd, int screen, bool head);
void media_cinema_handler_set(MediaCinemaHandler handler);
