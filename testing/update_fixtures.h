/*
 * Builds, at test time, everything the updater tests need, using local command-line tools and
 * loopback sockets. Folders come from TempDir. Keys, signatures and the test CA come from running
 * minisign and openssl through sh, with every path passed through quote, and archives are written
 * in memory with libarchive. TestServer accepts connections on one thread and serves each on a
 * worker of its own: it parses and records the request head, then hands a Connection to the
 * handler routed for the path, which writes the raw response bytes itself. TlsFileServer runs a
 * Python child that serves a folder over TLS and reports its port through a pipe.
 */
#pragma once
// Fixtures for the updater tests, all made at test time: temporary folders,
// a small HTTP/1.1 server on 127.0.0.1 whose handlers write raw responses (so
// a test decides chunking, lengths and stalls), an HTTPS server (Python's
// ssl module) with a test CA made by openssl, minisign key pairs and
// signatures, and gzip+tar archives.
#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// posix_spawnp below passes this environment on, so python3 is found and runs with the test's own
// variables.
extern char** environ;

namespace pensly::update::testing {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// Builds a single-quoted word for /bin/sh: each embedded quote closes the quoting, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a shell command quietly; false when it failed.
inline bool sh(const std::string& command) {
    // Stdin comes from /dev/null, so a tool that would prompt reads end of input instead of
    // waiting on the terminal. std::system returns the wait status, which is zero only for a
    // normal exit with status 0.
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

// Under the canonical temporary folder (macOS's is reached through the /var
// link), as an installed application's folder and executable path are.
class TempDir {
public:
    explicit TempDir(const char* prefix = "pensly-update-test-") {
        // mkdtemp rewrites the trailing XXXXXX in place, hence the mutable buffer. The base is
        // canonicalised so that paths built here match paths the code under test resolves.
        std::string tmpl =
            (fs::canonical(fs::temp_directory_path()) / (std::string(prefix) + "XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Tests may have made folders read-only; give write back first.
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    // Not copyable: each copy would remove the same folder when it is destroyed.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// ---- minisign ----

struct KeyPair {
    fs::path pub;
    fs::path sec;
    // Base64 of the whole public-key file, as the settings carry it.
    std::string pubkeyBase64() const;
};

std::string base64Of(std::string_view text);

inline KeyPair makeKeyPair(const fs::path& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
    // -W makes a secret key with no password, so signFile can sign without a prompt.
    if (!sh("minisign -G -W -p " + quote(k.pub) + " -s " + quote(k.sec)))
        throw std::runtime_error("minisign -G failed");
    return k;
}

// Signs `file`; returns the .minisig file text.
inline std::string signFile(const KeyPair& key, const fs::path& file, bool legacy = false,
                            const std::string& trusted = "") {
    // A legacy signature gets its own file name, so a test can keep both kinds of signature beside
    // the same file. A non-empty trusted string is passed with -t.
    fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(key.sec) +
                      " -m " + quote(file) + " -x " + quote(sig);
    if (!trusted.empty()) cmd += " -t " + quote(trusted);
    if (!sh(cmd)) throw std::runtime_error("minisign -S failed");
    return readFile(sig);
}

// Standard base64 with padding. Full 3-byte groups become 4 characters each; a 4-byte input leaves
// i == 3 with one byte over, giving 2 characters and "=="; a 5-byte input leaves two bytes, giving
// 3 characters and "=".
inline std::string base64Of(std::string_view text) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Going through unsigned char keeps bytes above 127 from being sign-extended into the shifted
    // value.
    auto byte = [&](std::size_t k) { return unsigned{static_cast<unsigned char>(text[k])}; };
    for (; i + 2 < text.size(); i += 3) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == text.size()) {
        unsigned v = byte(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

inline std::string KeyPair::pubkeyBase64() const {
    return base64Of(readFile(pub));
}

// ---- archives ----

struct Entry {
    // Only path is required; an entry made from a path alone is an empty regular file with mode
    // 0644.
    Entry(std::string p, std::string d = "", unsigned m = 0644, char t = 'f', std::string to = "")
        : path(std::move(p)), data(std::move(d)), mode(m), type(t), target(std::move(to)) {}
    std::string path;
    std::string data; // regular files
    unsigned mode;
    char type;          // 'f' file, 'd' directory, 'l' symlink, 'h' hard link
    std::string target; // symlink or hard link target
};

// Writes a gzip-compressed pax tar entirely in memory, in the order of entries; the returned
// string is the whole archive.
inline std::string makeTarGz(const std::vector<Entry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // There are no open or close callbacks; the write callback appends each block to the string
    // given as client data and reports it all written.
    archive_write_open(
        a, &out, nullptr,
        [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.path.c_str());
        // A fixed modification time rather than the clock.
        archive_entry_set_mtime(ae, 1700000000, 0);
        switch (e.type) {
        case 'd':
            archive_entry_set_filetype(ae, AE_IFDIR);
            // A directory left at the default 0644 gets 0755 so it can be entered; any other mode,
            // 0700 for example, is kept as given.
            archive_entry_set_perm(ae, e.mode == 0644 ? 0755 : e.mode);
            break;
        case 'l':
            archive_entry_set_filetype(ae, AE_IFLNK);
            archive_entry_set_symlink(ae, e.target.c_str());
            // Symlinks always get 0777, whatever mode the entry holds.
            archive_entry_set_perm(ae, 0777);
            break;
        case 'h':
            archive_entry_set_filetype(ae, AE_IFREG);
            // A hard link entry carries no size and no data, only the name of its target.
            archive_entry_set_hardlink(ae, e.target.c_str());
            archive_entry_set_perm(ae, e.mode);
            break;
        default:
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_perm(ae, e.mode);
            archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(a, ae);
        if (e.type == 'f') archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

inline std::vector<std::uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// The identifier that the fixture application folders carry in their marker.
inline constexpr const char* kTestIdentifier = "app.pensly.test";

// A fixture application folder: its marker, <dir>/bin/pensly (executable)
// and a VERSION file.

inline void makeBundle(const fs::path& dir, const std::string& version) {
    // The marker holds kTestIdentifier. The executable is a shell script that prints the version,
    // so a test can run it to see which bundle is in place.
    writeFile(dir / ".pensly-application", std::string(kTestIdentifier) + "\n");
    writeFile(dir / "VERSION", version + "\n");
    writeFile(dir / "bin" / "pensly", "#!/bin/sh\necho " + version + "\n");
    // fs::permissions replaces the mode by default, so the script ends up with exactly 0755.
    fs::permissions(dir / "bin" / "pensly", fs::perms(0755));
}

// ---- HTTP/1.1 test server ----

struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased

    // Gives every value of a repeated header in arrival order; name must be lower case to match.
    std::vector<std::string> values(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [n, v] : headers)
            if (n == name) out.push_back(v);
        return out;
    }
};

// A gate that handlers wait on; opened by the test (or by server shutdown).
class Gate {
public:
    // Once opened the gate stays open: every current waiter wakes, and later wait calls return at
    // once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

#if defined(__APPLE__)
inline constexpr int kNoSigpipe = 0;
#else
inline constexpr int kNoSigpipe = MSG_NOSIGNAL;
#endif

// Wraps one accepted socket for a handler; it does not own the descriptor, which serveOne closes.
class Connection {
public:
    // A peer that has gone makes send() fail, never raise SIGPIPE: per call
    // on Linux, per socket on macOS (which has no MSG_NOSIGNAL).
    explicit Connection(int fd) : fd_(fd) {
#if defined(__APPLE__)
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    }
    // Writes everything now; false when the peer has gone.
    bool send(std::string_view data) {
        while (!data.empty()) {
            // Loops because send may write only part of what it is given.
            ssize_t n = ::send(fd_, data.data(), data.size(), kNoSigpipe);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Waits until the peer closes the connection (or a long bound passes).
    void waitForPeerClose(int timeoutMs = 30000) {
        // Reads and discards until the peer closes or an error occurs. The timeout restarts with
        // each piece of data, so it bounds silence, not the total wait.
        pollfd p{fd_, POLLIN, 0};
        char buf[512];
        while (::poll(&p, 1, timeoutMs) > 0) {
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
        }
    }

private:
    int fd_;
};

// A code missing from the table gets the reason X, so 418 gives "HTTP/1.1 418 X" followed by CRLF.
inline std::string statusLine(int status) {
    static const std::map<int, std::string> reasons = {
        {200, "OK"},      {204, "No Content"}, {301, "Moved Permanently"},
        {302, "Found"},   {404, "Not Found"},  {500, "Internal Server Error"},
        {599, "Whatever"}};
    auto it = reasons.find(status);
    return "HTTP/1.1 " + std::to_string(status) + " " + (it == reasons.end() ? "X" : it->second) +
           "\r\n";
}

// A whole response with Content-Length and Connection: close.
inline std::string response(int status, std::string_view body,
                            const std::string& contentType = "application/json",
                            const std::string& extraHeaders = "") {
    std::string out = statusLine(status);
    // An empty content type leaves the header out, as the default 404 reply does.
    if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Appended verbatim, so each extra header must end in CRLF.
    out += extraHeaders;
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

class TestServer {
public:
    using Handler = std::function<void(const HttpRequest&, Connection&)>;

    // Binding port 0 on loopback lets the kernel choose a free port, which getsockname then reads
    // back.
    TestServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 64) != 0)
            throw std::runtime_error("test server cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The acceptor starts last, after listen_ and port_ are set.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~TestServer() {
        // stopping_ is set before the listening socket is shut, so the failing accept in
        // acceptLoop returns instead of retrying. The acceptor is joined before workers_ is taken,
        // so no worker is added afterwards.
        stopping_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        acceptor_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            // Shutting an open connection wakes a worker blocked in recv or poll on it.
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
            // Workers are joined outside the lock because each worker takes mutex_ as its last
            // step.
            workers.swap(workers_);
        }
        for (auto& w : workers)
            w.join();
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Exact path (without query) -> handler; unknown paths get 404.
    void route(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(handler);
    }
    // Serves a fixed body with Content-Length.
    void serve(const std::string& path, int status, std::string body,
               const std::string& contentType = "application/json") {
        // Captures by value, so the handler keeps its own copy of the body.
        route(path, [=](const HttpRequest&, Connection& c) {
            c.send(response(status, body, contentType));
        });
    }
    // Returns a copy taken under the lock, safe to read while workers keep recording.
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void clearRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            int fd = ::accept(listen_, nullptr, nullptr);
            // While the server is not stopping, a failed accept is just retried.
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            std::lock_guard lock(mutex_);
            // Recorded before the worker starts so the destructor can shut this connection down.
            open_.push_back(fd);
            workers_.emplace_back([this, fd] { serveOne(fd); });
        }
    }

    void serveOne(int fd) {
        std::string head;
        char buf[4096];
        // Reads only until the blank line that ends the head. Body bytes that arrived in the same
        // reads stay unparsed, and nothing more of a body is read.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        HttpRequest request;
        std::istringstream lines(head);
        std::string line;
        if (std::getline(lines, line)) {
            std::istringstream first(line);
            first >> request.method >> request.target;
        }
        // getline splits on LF only, so the blank line reads as a lone CR, and each header line
        // loses its trailing CR here.
        while (std::getline(lines, line) && line != "\r" && !line.empty()) {
            if (line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (char& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string value = line.substr(colon + 1);
            // Strips only leading spaces; the value keeps any trailing whitespace.
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            request.headers.emplace_back(name, value);
        }
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // Every request is recorded, routed or not, before its handler runs.
            requests_.push_back(request);
            // The route key is the target up to the first '?', so /latest.json?x=1 is served by
            // the handler for /latest.json.
            std::string path = request.target.substr(0, request.target.find('?'));
            // The handler is copied under the lock, so a route call during handling cannot change
            // it mid-call.
            if (auto it = routes_.find(path); it != routes_.end()) handler = it->second;
        }
        Connection c(fd);
        if (handler)
            handler(request, c);
        else if (!request.method.empty())
            c.send(response(404, "", ""));
        ::shutdown(fd, SHUT_WR);
        c.waitForPeerClose(2000);
        std::lock_guard lock(mutex_);
        // Erasing from open_ and closing under the same lock keeps the destructor from shutting
        // down a descriptor number the system has already reused.
        std::erase(open_, fd);
        ::close(fd);
    }

    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    std::map<std::string, Handler> routes_;
    std::vector<HttpRequest> requests_;
};

// ---- HTTPS: a test CA and a server certificate for 127.0.0.1, then a
// Python TLS server serving the files of a folder ----

struct TestCa {
    fs::path caPem;
    fs::path serverCert;
    fs::path serverKey;
};

inline TestCa makeTestCa(const fs::path& dir) {
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    // Quotes a file name inside dir for the shell.
    auto d = [&](const char* n) { return quote(dir / n); };
    std::string ext = (dir / "ext.cnf").string();
    writeFile(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // Three steps joined with && stop at the first failure: a self-signed CA, a server key with
    // its request, then the request signed by the CA. Both certificates are valid for two days.
    bool ok =
        sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
           " -subj '/CN=Pensly Test CA' -keyout " +
           d("ca.key") + " -out " + d("ca.pem") +
           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") &&
        sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
           " -subj '/CN=127.0.0.1' -keyout " +
           d("server.key") + " -out " + d("server.csr")) &&
        sh("openssl x509 -req -days 2 -in " + d("server.csr") + " -CA " + d("ca.pem") + " -CAkey " +
           d("ca.key") + " -CAcreateserial -out " + d("server.pem") + " -extfile " + quote(ext));
    if (!ok) throw std::runtime_error("openssl could not make the test CA");
    return ca;
}

class TlsFileServer {
public:
    // The child prints the port the kernel picked as its first line of output; the constructor
    // blocks until that line arrives.
    TlsFileServer(const fs::path& root, const TestCa& ca) {
        static const char* script = R"PY(
import http.server, ssl, sys, functools, urllib.parse
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
    # /redirect-to/<percent-encoded URL> answers 302 to that URL.
    def do_GET(self):
        if self.path.startswith('/redirect-to/'):
            self.send_response(302)
            self.send_header('Location', urllib.parse.unquote(self.path[len('/redirect-to/'):]))
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        super().do_GET()
handler = functools.partial(Quiet, directory=sys.argv[1])
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[2], sys.argv[3])
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end, and the child closes its copy of the
        // read end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> argv = {
            "python3", "-c", script, root.string(), ca.serverCert.string(), ca.serverKey.string()};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ) != 0)
            throw std::runtime_error("cannot start python3");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string line;
        char ch;
        while (::read(fds[0], &ch, 1) == 1 && ch != '\n')
            line += ch;
        ::close(fds[0]);
        port_ = static_cast<std::uint16_t>(std::stoi(line));
    }
    // SIGTERM ends serve_forever, and waitpid reaps the child so no zombie is left.
    ~TlsFileServer() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace pensly::update::testing
