/*
 * Runs a private CUPS scheduler for tests. It reserves free loopback ports, writes config files
 * into a temporary folder, starts private D-Bus buses, cupsd and two ippeveprinter instances, and
 * waits until each port accepts connections. CupsServer::start builds the object and calls
 * launch(); an error string from launch drops the object, and its destructor stops whatever had
 * started and removes the folder. SharedCupsServer wraps this so a suite tries at most once until
 * stop(), keeping a missing program or the start's failure for why_not(). The scheduler's error
 * log is read back to count when a queue became available.
 */
#include "system_ops/testing/cups_server.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/temp_dir.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace system_ops::testing {

using namespace std::chrono_literals;

namespace {

bool port_answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

using test_buses::read_file;

using test_buses::write_file;

// Polls every 20 ms until the port answers or test_buses::patience runs out, and gives up early
// once the child has exited, since its port will then never open.
bool wait_for_port(int port, test_buses::Child& server)
{
    const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (port_answers(port)) {
            return true;
        }
        if (!server.running()) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

// All-or-nothing: a socket or bind failure stops the loop and an empty vector comes back, so
// callers only check for empty. Binding to port 0 lets the kernel choose, and getsockname reads
// the chosen port back.
std::vector<int> free_ports(std::size_t count)
{
    // Every socket stays bound until all are: a port the kernel handed out and got back could come again.
    std::vector<int> sockets;
    std::vector<int> ports;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        sockets.push_back(fd);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            break;
        }
        ports.push_back(ntohs(addr.sin_port));
    }
    // The sockets close only after every port has been read, so the returned ports are free at
    // that moment but no longer held by this process.
    for (const int fd : sockets) {
        ::close(fd);
    }
    if (ports.size() != count) {
        return {};
    }
    return ports;
}

int free_port()
{
    const std::vector<int> ports = free_ports(1);
    // 0 stands for no free port, matching the empty vector from free_ports.
    return ports.empty() ? 0 : ports.front();
}

std::string printer_uri(int port) { return fmt::format("ipp://localhost:{}/ipp/print", port); }

std::optional<std::string> CupsServer::missing_program()
{
    for (const char* program :
         {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/lpstat", "/usr/sbin/ippeveprinter"}) {
        if (!std::filesystem::exists(program)) {
            return fmt::format(
                "{} is not installed (packages cups, cups-daemon, cups-client, cups-ipp-utils); "
                "scripts/install-deps adds them",
                program);
        }
    }
    if (!test_buses::have_program("dbus-daemon")) {
        return std::string("dbus-daemon is not installed (ippeveprinter needs a D-Bus system bus)");
    }
    return std::nullopt;
}

std::expected<std::unique_ptr<CupsServer>, std::string> CupsServer::start()
{
    auto server = std::unique_ptr<CupsServer>(new CupsServer());
    if (auto error = server->launch()) {
        return std::unexpected(*error);
    }
    return server;
}

// tried_ is set before anything can fail, so a missing program or a failed start is not retried
// until stop() clears it.
void SharedCupsServer::start()
{
    if (tried_) {
        return;
    }
    tried_ = true;
    missing_ = CupsServer::missing_program();
    if (missing_) {
        return;
    }
    if (auto server = CupsServer::start()) {
        server_ = std::move(*server);
    } else {
        start_error_ = server.error();
    }
}

void SharedCupsServer::stop()
{
    server_.reset();
    missing_.reset();
    start_error_.clear();
    tried_ = false;
}

std::string SharedCupsServer::why_not() const
{
    if (server_) {
        return {};
    }
    // A missing program takes precedence over a start error; with neither, this is the empty
    // start_error_.
    return missing_.value_or(start_error_);
}

// The printers and cupsd are stopped before the buses, and the folder is removed last, once
// nothing writes into it; removal errors are ignored.
CupsServer::~CupsServer()
{
    printers_.clear();
    cupsd_.reset();
    buses_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string CupsServer::address() const { return fmt::format("127.0.0.1:{}", cups_port_); }

std::string CupsServer::error_log() const { return read_file(dir_ / "log" / "error_log"); }

std::size_t CupsServer::times_available(std::string_view queue) const
{
    const std::string log = error_log();
    const std::string ready = fmt::format("Printer \"{}\" is now available.", queue);
    std::size_t count = 0;
    // Counts non-overlapping occurrences by resuming after each match; a queue enabled twice in
    // the log gives 2.
    for (auto at = log.find(ready); at != std::string::npos; at = log.find(ready, at + ready.size())) {
        ++count;
    }
    return count;
}

std::optional<std::string> CupsServer::launch()
{
    std::string user;
    std::string group_name;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // As root, the scheduler's user and group come from the lp account; otherwise the current user
    // and group are used.
    if (::geteuid() == 0) {
        // cupsd refuses to run its jobs as root.
        const passwd* lp = ::getpwnam("lp");
        if (lp == nullptr) {
            return std::string("cupsd refuses to run as root and there is no \"lp\" user to run it as");
        }
        user = lp->pw_name;
        uid = lp->pw_uid;
        gid = lp->pw_gid;
    } else {
        const passwd* me = ::getpwuid(::geteuid());
        if (me == nullptr) {
            return std::string("this user has no passwd entry");
        }
        user = me->pw_name;
    }
    const ::group* g = ::getgrgid(gid);
    // When the group id has no entry, the user name is used as the group name.
    group_name = g != nullptr ? g->gr_name : user;

    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR falls back to /tmp, just like an unset one.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vorn_cups.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::string("no temporary folder");
    }
    dir_ = pattern;
    // mkdtemp creates the folder as 0700; 0755 lets the lp user reach the subfolders handed to it
    // below.
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    // cache, log, spool and run are named in cups-files.conf; office and nearby are the printers'
    // folders. Only when running as root is each one given to the chosen user, and the first chown
    // failure aborts the launch.
    for (const char* sub : {"cache", "log", "spool", "run", "office", "nearby"}) {
        std::filesystem::create_directories(dir_ / sub);
        if (::geteuid() == 0 && ::chown((dir_ / sub).c_str(), uid, gid) != 0) {
            return fmt::format("cannot hand {} to the lp user", sub);
        }
    }
    const std::vector<int> ports = free_ports(3);
    if (ports.empty()) {
        return std::string("no free loopback ports");
    }
    // The three ports are distinct and are assigned in order: scheduler, office printer, nearby
    // printer.
    cups_port_ = ports[0];
    office_port_ = ports[1];
    nearby_port_ = ports[2];

    // Listens only on the loopback port, with browsing and the web interface off; both Location
    // blocks admit 127.0.0.1.
    write_file(dir_ / "cupsd.conf", fmt::format(R"(Listen 127.0.0.1:{}
LogLevel info
Browsing Off
WebInterface No
<Location />
Order allow,deny
Allow 127.0.0.1
</Location>
<Location /admin>
Order allow,deny
Allow 127.0.0.1
</Location>
<Policy default>
<Limit All>
Order deny,allow
</Limit>
</Policy>
)",
                                                cups_port_));
    // Every path the scheduler writes lies inside the temporary folder. User and Group are the
    // ones picked above, and PassEnv hands DBUS_SYSTEM_BUS_ADDRESS on to the scheduler's helpers.
    write_file(dir_ / "cups-files.conf", fmt::format(R"(CacheDir {0}/cache
ErrorLog {0}/log/error_log
AccessLog {0}/log/access_log
PageLog {0}/log/page_log
RequestRoot {0}/spool
StateDir {0}/run
ServerRoot {0}
ServerBin /usr/lib/cups
DataDir /usr/share/cups
TempDir {0}/spool
User {1}
Group {2}
SystemGroup root
PassEnv DBUS_SYSTEM_BUS_ADDRESS
)",
                                                     dir_.string(), user, group_name));

    // ippeveprinter wants a D-Bus system bus for its DNS-SD client, even with announcements off; the private
    // buses also keep every tool of the tests away from the machine's own.
    auto buses = test_buses::PrivateBuses::start();
    if (!buses) {
        return "private D-Bus buses did not start: " + buses.error();
    }
    buses_ = std::move(*buses);
    // The scheduler's D-Bus notifier (which runs as the "lp" user when the tests run as root) reaches the private
    // system bus, whose address cupsd passes on to it.
    std::filesystem::permissions(buses_->dir(), std::filesystem::perms(0755));

    // -f keeps cupsd in the foreground so the Child handle can watch it, and -c and -s select the
    // two files written above; its output goes to cupsd.out.
    auto cupsd = test_buses::Child::start(
        {"/usr/sbin/cupsd", "-f", "-c", (dir_ / "cupsd.conf").string(), "-s", (dir_ / "cups-files.conf").string()},
        dir_ / "cupsd.out");
    if (!cupsd) {
        return "cupsd did not start: " + cupsd.error();
    }
    cupsd_.emplace(std::move(*cupsd));
    // On a timeout or an early exit, the scheduler's own error log is returned as the reason.
    if (!wait_for_port(cups_port_, *cupsd_)) {
        return "cupsd did not come up; its log says: " + error_log();
    }
    // Each printer is started and waited for before the next one; -r off turns announcements off,
    // and -d gives each printer its own folder.
    for (const auto& [name, port] : {std::pair{"office", office_port_}, std::pair{"nearby", nearby_port_}}) {
        auto printer =
            test_buses::Child::start({"/usr/sbin/ippeveprinter", "-p", std::to_string(port), "-r", "off", "-n",
                                      "localhost", "-d", (dir_ / name).string(), fmt::format("Vorn {} printer", name)},
                                     dir_ / fmt::format("{}.out", name));
        if (!printer) {
            return "ippeveprinter did not start: " + printer.error();
        }
        // The printer is stored before the wait, so the destructor stops it even when it never
        // comes up.
        printers_.push_back(std::move(*printer));
        if (!wait_for_port(port, printers_.back())) {
            return "ippeveprinter did not come up: " + read_file(dir_ / fmt::format("{}.out", name));
        }
    }
    return std::nullopt;
}

}  // namespace system_ops::testing
