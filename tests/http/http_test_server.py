# The local HTTP and HTTPS server of the qm_http tests (standard library
# only). Listens on 127.0.0.1 only, on ports the system picks, and writes
# "<http port> <https port>" to the port file once both listen.
#   python3 http_test_server.py <folder> <cert.pem> <key.pem>
# <folder>/requests.log gets the path of every request as it arrives;
# /hold answers once the file <folder>/release exists.
import http.server, json, os, socketserver, ssl, sys, threading, time

folder, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
log_lock = threading.Lock()
HOLD_MAX_S = 120  # a held request never outlives a test run by much


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def log_message(self, *args):
        pass

    def send(self, status, body=b'', headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 204:
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if body and self.command != 'HEAD':
            self.wfile.write(body)

    def request_body(self):
        n = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(n) if n > 0 else b''

    def echo(self):
        headers = {}
        for name, value in self.headers.items():
            name = name.lower()
            headers[name] = headers[name] + ', ' + value if name in headers else value
        doc = {'method': self.command, 'path': self.path, 'headers': headers,
               'body': self.request_body().decode('latin-1')}
        self.send(200, json.dumps(doc).encode(), [('Content-Type', 'application/json')])

    def stream(self, total):
        # No length: the answer ends when the connection closes.
        self.send_response(200)
        self.end_headers()
        chunk = b'x' * 65536
        try:
            sent = 0
            while total is None or sent < total:
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            pass

    def handle_any(self):
        with log_lock:
            with open(os.path.join(folder, 'requests.log'), 'a') as log:
                log.write(self.command + ' ' + self.path + '\n')
        path = self.path.split('?')[0]
        if path == '/json':
            self.send(200, b'[1, 2.5]', [('Content-Type', 'application/json')])
        elif path == '/text':
            self.send(200, b'hello\x00world')
        elif path == '/html':
            self.send(200, b'<html><body>hi</body></html>', [('Content-Type', 'text/html')])
        elif path == '/none':
            self.send(204)
        elif path == '/missing':
            self.send(404)
        elif path == '/missing-text':
            self.send(404, b'missing')
        elif path.startswith('/redirect/'):
            n = int(path[len('/redirect/'):])
            self.send(302, b'', [('Location', '/redirect/%d' % (n - 1) if n > 1 else '/echo')])
        elif path == '/to-ftp':
            self.send(302, b'', [('Location', 'ftp://127.0.0.1/x')])
        elif path == '/to-file':
            self.send(302, b'', [('Location', 'file:///etc/hostname')])
        elif path == '/cookie':
            self.send(302, b'', [('Location', '/echo'), ('Set-Cookie', 'c=1; Path=/')])
        elif path == '/twice':
            self.send(200, b'ok', [('Set-Cookie', 'a=1'), ('Set-Cookie', 'b=2'), ('X-Dup', ' one '), ('X-Dup', 'two')])
        elif path.startswith('/size/'):
            n = int(path[len('/size/'):])
            self.send(200, b'y' * n)
        elif path == '/endless':
            self.stream(None)
        elif path == '/stall':
            self.send_response(200)
            self.send_header('Content-Length', '100')
            self.end_headers()
            self.wfile.write(b'part')
            self.wfile.flush()
            self.wait_release(60)
        elif path == '/hold':
            self.wait_release(HOLD_MAX_S)
            try:
                self.send(200, b'released')
            except OSError:
                pass
        else:
            self.echo()

    def wait_release(self, limit_s):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline and not os.path.exists(os.path.join(folder, 'release')):
            time.sleep(0.02)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = do_PURGE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 512


plain = Server(('127.0.0.1', 0), Handler)
secure = Server(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
secure.socket = context.wrap_socket(secure.socket, server_side=True)
for s in (plain, secure):
    threading.Thread(target=s.serve_forever, daemon=True).start()
port_file = os.path.join(folder, 'ports')
with open(port_file + '.tmp', 'w') as out:
    out.write('%d %d' % (plain.server_address[1], secure.server_address[1]))
os.rename(port_file + '.tmp', port_file)
# Ends with its parent: the test closes our standard input.
sys.stdin.read()
