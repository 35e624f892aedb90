// Shared by the content and media tests: a throwaway working folder, files
// written into it, console output caught, and small MP3 files made of
// Layer III frames whose playing time is known exactly.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/content_catalogue.h"
#include "content/content_link.h"
#include "media/media_server.h"
#include "server/config.h"

class ContentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("qm_content_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    // No media server unless a test asks for one (a rescan starts it).
    config_set_defaults(&g_config);
    g_config.radio_http_port = 0;
    content_catalogue_clear();
    content_stream_cache_close_all();
    content_clothing_items_clear();
    content_decals_clear();
    content_link_reset();
  }
  void TearDown() override {
    media_server_stop();
    config_set_defaults(&g_config);
    content_catalogue_clear();
    content_stream_cache_close_all();
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  static void write(const std::string& path, const std::string& bytes) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static void write_size(const std::string& path, size_t size, char fill = 'x') { write(path, std::string(size, fill)); }

  // Output of f on stdout.
  template <typename F>
  static std::string output_of(F f) {
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  std::vector<std::string> file_names() const {
    std::vector<std::string> out;
    for (int i = 0; i < content_file_count(); ++i) out.push_back(content_file_at(i)->name);
    return out;
  }

  std::filesystem::path dir_;
  std::filesystem::path old_dir_;
};

// An MPEG-1 Layer III frame at 128 kbit/s and 44100 Hz without padding:
// 417 bytes, 1152 samples. frames of them play frames * 1152000 / 44100 ms.
inline std::string test_mp3_frames(int frames) {
  std::string frame(417, '\0');
  frame[0] = static_cast<char>(0xFF);
  frame[1] = static_cast<char>(0xFB);  // MPEG-1, Layer III, no CRC
  frame[2] = static_cast<char>(0x90);  // 128 kbit/s, 44100 Hz, no padding
  frame[3] = static_cast<char>(0x64);
  std::string out;
  for (int i = 0; i < frames; ++i) out += frame;
  return out;
}
inline uint32_t test_mp3_ms(int frames) { return static_cast<uint32_t>(frames * 1152000.0 / 44100.0); }
