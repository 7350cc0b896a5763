/*
 * Starts the real servers the tests talk to and makes the certificates they present.
 * Certificates::make runs the openssl program to make a test CA and two certificates signed by it
 * in a temporary ServerDir. Each server's start checks that its program is installed, writes users
 * and configuration into its own ServerDir, picks a free loopback port and calls
 * RealServer::launch. launch runs the program through ServerProcess and waits until the port
 * accepts connections. ServerProcess forks and execs a program in a process group of its own, with
 * output appended to a log file, and stops the whole group when destroyed.
 */
#include "account_probe/test_servers/test_servers.hpp"

#include "vorn_try/vorn_try.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace settings::test_servers {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_text(const fs::path& path, std::string_view text)
{
    // Write errors are not reported; an existing file is replaced.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program to its end (at most `limit`); its exit status, or -1.
int run(const std::vector<std::string>& argv, const fs::path& log,
        std::chrono::milliseconds limit = test_buses::patience)
{
    ServerProcess process(argv, log);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polled every 10 ms; a program still running at the limit gives -1.
    while (process.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // A program still running is stopped when `process` goes.
    return process.running() ? -1 : process.exit_status();
}

bool port_accepts(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string current_user()
{
    const passwd* entry = ::getpwuid(::geteuid());
    // Without a passwd entry for the effective user, the name falls back to "root".
    return entry != nullptr ? entry->pw_name : "root";
}

}  // namespace

ServerDir::ServerDir(std::string_view prefix)
{
    // mkdtemp replaces the six X's with a unique suffix and creates the directory; if it fails,
    // path_ stays empty and the destructor removes nothing.
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        // Mode 0755, so servers running as another user can reach the files below.
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
}

ServerDir::~ServerDir()
{
    std::error_code ignored;
    if (!path_.empty()) {
        fs::remove_all(path_, ignored);
    }
}

std::optional<fs::path> find_program(std::string_view name)
{
    // PATH first, then /usr/sbin, /sbin and /usr/bin; the first executable match wins, so with
    // PATH "/opt/bin" and dovecot only in /usr/sbin the result is /usr/sbin/dovecot.
    std::string search = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    search += ":/usr/sbin:/sbin:/usr/bin";
    std::stringstream dirs(search);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) {
            continue;
        }
        fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::uint16_t free_port()
{
    // Binding port 0 lets the kernel choose an unused loopback port; the socket is closed so the
    // server can bind it, and 0 means none was found.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const fs::path& log)
{
    // The argument array is built before fork because the child may only make async-signal-safe
    // calls, which rules out allocating.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The program leads a group of its own (so that stopping it stops
        // what it started) and is killed when the test program ends, even by a crash.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test program died before prctl took effect, the child would never get the signal,
        // so it exits.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // Input is /dev/null; standard output and error both append to `log`.
        const int null = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null < 0 || out < 0) {
            ::_exit(127);
        }
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // exec keeps the signal mask and ignored signals, so both are reset; FakeTlsServer, for
        // one, makes the test program ignore SIGPIPE.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction default_action{};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &default_action, nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // A failed fork leaves pid_ at -1, so running() is false and stop() does nothing.
    pid_ = pid;
}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::running() const
{
    // After reaping, the pid must not be waited on again; exit_status_ is the exit code, or -1
    // when a signal ended the child.
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
        reaped_ = true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // True only while waitpid reports the child alive; a waitpid error also counts as not running.
    return ended == 0;
}

void ServerProcess::stop()
{
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Whatever is left of the group (the program itself or children it started) goes now.
    ::kill(-pid_, SIGKILL);
    // Reaps the child if running() did not; pid_ -1 makes a later stop(), as from the destructor,
    // do nothing.
    if (!reaped_) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

std::expected<Certificates, StartError> Certificates::make()
{
    const auto openssl = find_program("openssl");
    if (!openssl) {
        return std::unexpected(StartError{"the openssl program is not installed", true});
    }
    Certificates made;
    // A shared_ptr, so copies of Certificates keep the files until the last copy is gone.
    made.dir = std::make_shared<ServerDir>("vorn-test-ca");
    const fs::path& dir = made.dir->path();
    const fs::path log = dir / "openssl.log";
    made.ca = dir / "ca.crt";
    made.server_cert = dir / "server.crt";
    made.server_key = dir / "server.key";
    made.other_cert = dir / "other.crt";
    made.other_key = dir / "other.key";
    const std::string tool = openssl->string();
    // Makes a key and signing request, then has the CA sign it with the names from an .ext file;
    // server.crt gets server.csr and server.ext. The && stops at the first failing command.
    const auto sign = [&](const fs::path& cert, const fs::path& key, std::string_view subject, std::string_view names) {
        const fs::path request = fs::path(cert).replace_extension(".csr");
        const fs::path extensions = fs::path(cert).replace_extension(".ext");
        write_text(extensions, "subjectAltName=" + std::string(names) + "\n");
        return run({tool, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", request.string(),
                    "-subj", std::string(subject)},
                   log) == 0 &&
               run({tool, "x509", "-req", "-in", request.string(), "-CA", made.ca.string(), "-CAkey",
                    (dir / "ca.key").string(), "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile",
                    extensions.string()},
                   log) == 0;
    };
    // The CA comes first since both signings need ca.key and ca.crt; the other certificate names
    // only other.test, so it fails a host name check for localhost though the test CA signed it.
    const bool ok = run({tool, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / "ca.key").string(),
                         "-out", made.ca.string(), "-subj", "/CN=Vorn Test CA", "-days", "2"},
                        log) == 0 &&
                    sign(made.server_cert, made.server_key, "/CN=localhost", "DNS:localhost,IP:127.0.0.1") &&
                    sign(made.other_cert, made.other_key, "/CN=other.test", "DNS:other.test");
    // Exit status 0 alone is not enough; both certificate files must exist. This error is not
    // marked missing and carries the openssl log.
    if (!ok || !fs::exists(made.server_cert) || !fs::exists(made.other_cert)) {
        return std::unexpected(StartError{"could not make the test certificates: " + read_text(log)});
    }
    // The servers that drop privileges read their key as another user.
    for (const auto& key : {made.server_key, made.other_key}) {
        fs::permissions(
            key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    return made;
}

std::string RealServer::log() const { return read_text(log_); }

std::expected<void, StartError> RealServer::launch(const std::vector<std::string>& argv, std::string_view log_name)
{
    log_ = dir() / log_name;
    // At most two attempts; each waits until the port accepts or the process ends, and a failed
    // attempt is stopped first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        process_ = std::make_unique<ServerProcess>(argv, log_);
        if (!process_->started()) {
            return std::unexpected(StartError{"could not start " + argv[0]});
        }
        bool accepts = false;
        (void)test_buses::wait_until(
            [&] {
                accepts = port_accepts(port_);
                return accepts || !process_->running();
            },
            test_buses::patience, 50ms);
        if (accepts) {
            return {};
        }
        process_->stop();
    }
    // log_ still names the program's own output file here, so the error carries what it printed.
    return std::unexpected(StartError{argv[0] + " did not start: " + log()});
}

std::expected<std::unique_ptr<Dovecot>, StartError> Dovecot::start(const Certificates& certificates)
{
    const auto program = find_program("dovecot");
    if (!program) {
        return std::unexpected(StartError{"dovecot is not installed (package dovecot-imapd)", true});
    }
    std::unique_ptr<Dovecot> server(new Dovecot());
    const fs::path& d = server->dir();
    for (const char* sub : {"run", "state", "mail"}) {
        fs::create_directory(d / sub);
    }
    // World-writable with the sticky bit so mail processes, run as uid 65534 under root, can make
    // each user's maildir.
    fs::permissions(d / "mail", fs::perms::all | fs::perms::sticky_bit);
    // passwd-file lines: name, {PLAIN} password and six empty fields.
    write_text(d / "users", std::string(alice) + ":{PLAIN}" + std::string(alice_password) + "::::::\n" +
                                std::string(bob) + ":{PLAIN}" + std::string(bob_password) + "::::::\n");
    server->port_ = free_port();
    // Under root, mail processes run as uid and gid 65534; otherwise as the current user, who also
    // becomes the internal and login user.
    const bool root = ::geteuid() == 0;
    const std::string user = current_user();
    std::string config =
        "protocols = imap\n"
        "listen = 127.0.0.1, 127.0.0.2\n"
        "base_dir = " +
        (d / "run").string() +
        "\n"
        "state_dir = " +
        (d / "state").string() +
        "\n"
        "log_path = " +
        (d / "dovecot.log").string() +
        "\n"
        "ssl = required\n"
        "ssl_cert = <" +
        certificates.server_cert.string() +
        "\n"
        "ssl_key = <" +
        certificates.server_key.string() +
        "\n"
        "auth_mechanisms = plain login\n"
        "auth_failure_delay = 0\n"
        "disable_plaintext_auth = no\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " +
        (d / "users").string() +
        "\n}\n"
        "userdb {\n  driver = static\n  args = uid=" +
        std::to_string(root ? 65534 : ::geteuid()) + " gid=" + std::to_string(root ? 65534 : ::getegid()) +
        " home=" + (d / "mail").string() +
        "/%u\n}\n"
        "mail_location = maildir:" +
        (d / "mail").string() +
        "/%u\n"
        "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
        "  inet_listener imaps {\n    port = " +
        std::to_string(server->port_) +
        "\n    ssl = yes\n  }\n}\n"
        // Without this, a refused login makes every later one from 127.0.0.1 wait seconds.
        "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    if (!root) {
        config += "default_internal_user = " + user + "\ndefault_login_user = " + user + "\n";
    }
    write_text(d / "dovecot.conf", config);
    // -F keeps Dovecot in the foreground, so the forked process is the server and running() sees
    // its exit; log() reads Dovecot's own log after a successful launch.
    VORN_TRY_OK(server->launch({program->string(), "-F", "-c", (d / "dovecot.conf").string()}, "dovecot.out"));
    server->log_ = d / "dovecot.log";
    return server;
}

std::expected<std::unique_ptr<Radicale>, StartError> Radicale::start(const Certificates& certificates)
{
    const fs::path python = "/usr/bin/python3";
    // Radicale counts as missing when python3 is absent or cannot import the radicale module.
    if (::access(python.c_str(), X_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'import radicale' >/dev/null 2>&1") != 0) {
        return std::unexpected(StartError{"radicale is not installed (package radicale)", true});
    }
    std::unique_ptr<Radicale> server(new Radicale());
    const fs::path& d = server->dir();
    write_text(d / "users", std::string(alice) + ":" + std::string(alice_password) + "\n" + std::string(bob) + ":" +
                                std::string(bob_password) + "\n");
    server->port_ = free_port();
    VORN_TRY_OK(server->launch({python.string(),
                                "-m",
                                "radicale",
                                "--config",
                                "",
                                "--server-hosts",
                                "127.0.0.1:" + std::to_string(server->port_),
                                "--server-ssl",
                                "--server-certificate",
                                certificates.server_cert.string(),
                                "--server-key",
                                certificates.server_key.string(),
                                "--auth-type",
                                "htpasswd",
                                "--auth-htpasswd-filename",
                                (d / "users").string(),
                                "--auth-htpasswd-encryption",
                                "plain",
                                "--auth-delay",
                                "0",
                                "--storage-filesystem-folder",
                                (d / "collections").string(),
                                "--web-type",
                                "none"},
                               "radicale.log"));
    return server;
}

std::expected<std::unique_ptr<Lighttpd>, StartError> Lighttpd::start(const Certificates& certificates)
{
    const auto program = find_program("lighttpd");
    // lighttpd counts as missing when the program or either module file is absent.
    if (!program || !fs::exists("/usr/lib/lighttpd/mod_webdav.so") || !fs::exists("/usr/lib/lighttpd/mod_openssl.so")) {
        return std::unexpected(
            StartError{"lighttpd with WebDAV and TLS is not installed (packages lighttpd, lighttpd-mod-webdav, "
                       "lighttpd-mod-openssl)",
                       true});
    }
    std::unique_ptr<Lighttpd> server(new Lighttpd());
    const fs::path& d = server->dir();
    // www is the document root, tmp the upload directory and files the tree served over WebDAV.
    for (const char* sub : {"www", "tmp", "files"}) {
        fs::create_directory(d / sub);
    }
    write_text(d / "users", std::string(alice) + ":" + std::string(alice_password) + "\n");
    server->port_ = free_port();
    const std::string port = std::to_string(server->port_);
    // /old redirects with 301 to alice's WebDAV folder, URLs starting /forbidden are denied, and
    // /remote.php/dav/files/alice is served from files behind basic authentication; HTTP/2 is off.
    const std::string config =
        "server.modules = ( \"mod_access\", \"mod_alias\", \"mod_redirect\", \"mod_auth\", \"mod_authn_file\", "
        "\"mod_webdav\", \"mod_openssl\" )\n"
        "server.document-root = \"" +
        (d / "www").string() +
        "\"\n"
        "server.bind = \"127.0.0.1\"\n"
        "server.port = " +
        port +
        "\n"
        "server.errorlog = \"" +
        (d / "error.log").string() +
        "\"\n"
        "server.upload-dirs = ( \"" +
        (d / "tmp").string() +
        "\" )\n"
        "server.pid-file = \"" +
        (d / "lighttpd.pid").string() +
        "\"\n"
        "server.feature-flags = ( \"server.h2proto\" => \"disable\" )\n"
        "ssl.engine = \"enable\"\n"
        "ssl.pemfile = \"" +
        certificates.server_cert.string() +
        "\"\n"
        "ssl.privkey = \"" +
        certificates.server_key.string() +
        "\"\n"
        "auth.backend = \"plain\"\n"
        "auth.backend.plain.userfile = \"" +
        (d / "users").string() +
        "\"\n"
        "url.redirect = ( \"^/old/?$\" => \"https://localhost:" +
        port +
        "/remote.php/dav/files/alice/\" )\n"
        "url.redirect-code = 301\n"
        "$HTTP[\"url\"] =^ \"/forbidden\" { url.access-deny = ( \"\" ) }\n"
        "$HTTP[\"url\"] =^ \"/remote.php/dav/files/alice\" {\n"
        "  alias.url = ( \"/remote.php/dav/files/alice\" => \"" +
        (d / "files").string() +
        "\" )\n"
        "  webdav.activate = \"enable\"\n"
        "  auth.require = ( \"\" => ( \"method\" => \"basic\", \"realm\" => \"dav\", \"require\" => "
        "\"valid-user\" ) )\n"
        "}\n";
    write_text(d / "lighttpd.conf", config);
    // -D keeps lighttpd in the foreground; log() then reads its error log.
    VORN_TRY_OK(server->launch({program->string(), "-D", "-f", (d / "lighttpd.conf").string()}, "lighttpd.out"));
    server->log_ = d / "error.log";
    return server;
}

}  // namespace settings::test_servers
