#include "FaultProxy.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

enum class Fault { None, Cut, Swallow, Stall, Delay };

struct Rule
{
    Fault fault;
    QByteArray prefix; // lower case
    qint64 bytes = 0;
    int maxSeconds = 0;
};

// How much of a command the rules look at; statements are matched by their start only.
constexpr qsizetype kPeek = 64 * 1024;
// A side is not read while this much waits to go to the other one.
constexpr qsizetype kHighWater = 1024 * 1024;

constexpr uchar kComQuery = 0x03;
constexpr uchar kComStmtPrepare = 0x16;
constexpr uchar kComStmtExecute = 0x17;
constexpr uchar kComStmtClose = 0x19;

quint32 littleEndian(const char *p, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uchar(p[i]);
    return v;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

[[noreturn]] void systemError(const char *what)
{
    throw std::runtime_error(std::string("FaultProxy: ") + what + ": " + std::strerror(errno));
}

// Takes the CLIENT_SSL bit out of the server's handshake so that the client
// stays in plain text and the packets can be read here.
void hideTls(QByteArray &packet)
{
    if (packet.size() < 5 || uchar(packet[4]) != 0x0a)
        return; // an error packet instead of a handshake
    const qsizetype nul = packet.indexOf('\0', 5);
    if (nul < 0)
        return;
    const qsizetype caps = nul + 1 + 4 + 8 + 1; // connection id, auth data, filler
    if (caps + 2 <= packet.size())
        packet[caps + 1] = char(uchar(packet[caps + 1]) & ~0x08);
}

// Names the clear-text method as the server's authentication method, as a
// hostile peer would, so that a client willing to use it sends the password itself.
void askForClearText(QByteArray &packet)
{
    if (packet.size() < 6 || uchar(packet[4]) != 0x0a || packet.back() != '\0')
        return;
    const qsizetype start = packet.lastIndexOf('\0', packet.size() - 2) + 1; // the method's name is last
    if (start <= 4)
        return;
    packet.truncate(start);
    packet += QByteArray("mysql_clear_password") + '\0';
    const qsizetype payload = packet.size() - 4;
    packet[0] = char(payload & 0xff);
    packet[1] = char((payload >> 8) & 0xff);
    packet[2] = char((payload >> 16) & 0xff);
}

struct Link
{
    int client = -1;
    int server = -1;
    QByteArray toClient;
    QByteArray toServer;
    bool dead = false;

    bool greeted = false;
    QByteArray greeting;

    // Client to server: the start of the current packet, and what is left of it after that.
    QByteArray head;
    qsizetype headNeed = 4;
    qint64 skip = 0;
    bool continues = false; // the current packet carries on a payload of 0xffffff bytes

    std::map<quint32, QByteArray> prepared; // statement id -> start of its text
    bool awaitingPrepareId = false;
    QByteArray preparing;
    QByteArray prepareReply;

    // What happens to the reply of the command just sent.
    Fault fault = Fault::None;
    qint64 cutLeft = 0;
    int stallSeconds = 0;
    bool stalled = false;
    Clock::time_point stallUntil;
    // A delayed reply: held until then, then sent whole and the link goes on as before.
    int delayMs = 0;
    bool delaying = false;
    Clock::time_point delayUntil;
    QByteArray held;
};
} // namespace

struct FaultProxy::Impl
{
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::list<Link> links; // the proxy thread's only

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Rule> rules;
    int fired = 0;
    int accepted = 0;
    int stallsEnded = 0;
    bool lastStallByClient = false;
    bool askClearPassword = false;
    QByteArray clientBytes; // what clients sent, kept up to a limit, for tests that look for secrets

    void run();
    void acceptClient();
    void readFrom(Link &l, bool client);
    void flush(Link &l, bool toClient);
    void fromClient(Link &l, const char *p, qsizetype n);
    void inspect(Link &l, const QByteArray &payload);
    void fromServer(Link &l, const char *p, qsizetype n);
    std::optional<Rule> take(const QByteArray &text, bool query);
    void endStall(Link &l, bool byClient);
};

std::optional<Rule> FaultProxy::Impl::take(const QByteArray &text, bool query)
{
    qsizetype start = 0;
    while (start < text.size() && QByteArrayView(" \t\r\n\f\v").contains(text[start]))
        ++start;
    const QByteArray lower = text.mid(start).toLower();
    std::lock_guard lock(mutex);
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if ((query || it->fault != Fault::Cut) && lower.startsWith(it->prefix)) {
            const Rule rule = *it;
            rules.erase(it);
            ++fired;
            return rule;
        }
    }
    return std::nullopt;
}

void FaultProxy::Impl::endStall(Link &l, bool byClient)
{
    l.dead = true;
    {
        std::lock_guard lock(mutex);
        lastStallByClient = byClient;
        ++stallsEnded;
    }
    changed.notify_all();
}

void FaultProxy::Impl::inspect(Link &l, const QByteArray &payload)
{
    std::optional<Rule> rule;
    switch (uchar(payload[0])) {
    case kComQuery:
        rule = take(payload.mid(1), true);
        break;
    case kComStmtPrepare:
        // The statement id only comes with the reply, so the text waits for it.
        l.awaitingPrepareId = true;
        l.preparing = payload.mid(1);
        l.prepareReply.clear();
        break;
    case kComStmtExecute:
        if (payload.size() >= 5) {
            if (auto it = l.prepared.find(littleEndian(payload.constData() + 1, 4)); it != l.prepared.end())
                rule = take(it->second, false);
        }
        break;
    case kComStmtClose:
        if (payload.size() >= 5)
            l.prepared.erase(littleEndian(payload.constData() + 1, 4));
        break;
    }
    if (rule) {
        l.fault = rule->fault;
        l.cutLeft = rule->bytes;
        l.stallSeconds = rule->maxSeconds;
        l.delayMs = int(rule->bytes);
    }
}

void FaultProxy::Impl::fromClient(Link &l, const char *p, qsizetype n)
{
    if (l.stalled)
        return; // nothing goes anywhere any more
    l.toServer.append(p, n);
    {
        std::lock_guard lock(mutex);
        if (clientBytes.size() < (4 << 20))
            clientBytes.append(p, n);
    }
    // Only the start of each packet is kept; the rest is counted past.
    while (n > 0) {
        if (l.skip > 0) {
            const qint64 k = std::min<qint64>(l.skip, n);
            l.skip -= k;
            p += k;
            n -= qsizetype(k);
            continue;
        }
        const qsizetype k = std::min(l.headNeed - l.head.size(), n);
        l.head.append(p, k);
        p += k;
        n -= k;
        if (l.head.size() < l.headNeed)
            break;
        const qint64 length = littleEndian(l.head.constData(), 3);
        if (l.headNeed == 4 && length > 0) {
            l.headNeed = 4 + qsizetype(std::min<qint64>(length, kPeek));
            continue;
        }
        // Commands start a packet sequence; before login and inside long payloads the number is not 0.
        if (!l.continues && l.head[3] == 0 && length > 0)
            inspect(l, l.head.mid(4));
        l.continues = length == 0xffffff;
        l.skip = length - (l.head.size() - 4);
        l.head.clear();
        l.headNeed = 4;
    }
    flush(l, false);
}

void FaultProxy::Impl::fromServer(Link &l, const char *p, qsizetype n)
{
    if (!l.greeted) {
        l.greeting.append(p, n);
        if (l.greeting.size() < 4 || l.greeting.size() < 4 + qsizetype(littleEndian(l.greeting.constData(), 3)))
            return;
        hideTls(l.greeting);
        bool clear;
        {
            std::lock_guard lock(mutex);
            clear = askClearPassword;
        }
        if (clear)
            askForClearText(l.greeting);
        l.greeted = true;
        l.toClient += l.greeting; // the server says nothing more before the client answers
        l.greeting.clear();
        flush(l, true);
        return;
    }
    if (l.stalled)
        return;
    switch (l.fault) {
    case Fault::None:
        break;
    case Fault::Swallow:
        l.dead = true;
        return;
    case Fault::Stall:
        l.stalled = true;
        l.stallUntil = Clock::now() + std::chrono::seconds(l.stallSeconds);
        return;
    case Fault::Delay:
        if (!l.delaying) {
            l.delaying = true;
            l.delayUntil = Clock::now() + std::chrono::milliseconds(l.delayMs);
        }
        l.held.append(p, n);
        return;
    case Fault::Cut: {
        const qint64 k = std::min<qint64>(l.cutLeft, n);
        l.toClient.append(p, qsizetype(k));
        l.cutLeft -= k;
        if (l.cutLeft == 0) {
            // The client still gets what was let through, then the link ends.
            closeFd(l.server);
            l.toServer.clear();
        }
        flush(l, true);
        return;
    }
    }
    if (l.awaitingPrepareId) {
        // The reply to a prepare starts with status 0 and the statement id.
        l.prepareReply.append(p, std::min<qsizetype>(n, 9 - l.prepareReply.size()));
        if (l.prepareReply.size() == 9) {
            if (l.prepareReply[4] == 0)
                l.prepared[littleEndian(l.prepareReply.constData() + 5, 4)] = l.preparing;
            l.awaitingPrepareId = false;
        }
    }
    l.toClient.append(p, n);
    flush(l, true);
}

void FaultProxy::Impl::flush(Link &l, bool toClient)
{
    int &fd = toClient ? l.client : l.server;
    QByteArray &out = toClient ? l.toClient : l.toServer;
    while (!out.isEmpty() && fd >= 0) {
        const ssize_t n = ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0) {
            if (toClient || !l.stalled)
                l.dead = true;
            closeFd(fd);
            return;
        }
        out.remove(0, n);
    }
}

void FaultProxy::Impl::readFrom(Link &l, bool client)
{
    int &fd = client ? l.client : l.server;
    char buffer[64 * 1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n > 0) {
        client ? fromClient(l, buffer, n) : fromServer(l, buffer, n);
        return;
    }
    if (client) {
        if (l.stalled)
            endStall(l, true);
        l.dead = true;
    } else {
        // What the server sent last still goes to the client; a stalled client keeps waiting.
        closeFd(l.server);
        l.toServer.clear();
    }
}

void FaultProxy::Impl::acceptClient()
{
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0)
        return;
    sockaddr_storage to{};
    socklen_t toLength = 0;
    {
        std::lock_guard lock(mutex);
        ++accepted;
        to = target;
        toLength = targetLength;
    }
    int server = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr *>(&to), toLength) != 0) {
        int c = client;
        closeFd(c);
        closeFd(server);
        return;
    }
    ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    // Commands and replies are small; waiting to coalesce them only slows the tests down.
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Link &l = links.emplace_back();
    l.client = client;
    l.server = server;
}

void FaultProxy::Impl::run()
{
    std::vector<pollfd> fds;
    std::vector<std::pair<Link *, bool>> owners; // per polled socket after the first two: link, client side
    while (!stop) {
        fds.assign({{wakeRead, POLLIN, 0}, {listener, POLLIN, 0}});
        owners.clear();
        int timeout = -1;
        const auto now = Clock::now();
        for (Link &l : links) {
            short clientEvents = POLLIN; // a stalled client is watched for giving up
            if (!l.stalled) {
                clientEvents = l.toServer.size() < kHighWater ? POLLIN : 0;
                if (!l.toClient.isEmpty())
                    clientEvents |= POLLOUT;
            }
            if (l.client >= 0 && clientEvents) {
                fds.push_back({l.client, clientEvents, 0});
                owners.emplace_back(&l, true);
            }
            short serverEvents = l.toClient.size() < kHighWater || l.stalled ? POLLIN : 0;
            if (!l.toServer.isEmpty())
                serverEvents |= POLLOUT;
            if (l.server >= 0 && serverEvents) {
                fds.push_back({l.server, serverEvents, 0});
                owners.emplace_back(&l, false);
            }
            if (l.delaying) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(l.delayUntil - now).count();
                const int ms = int(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            if (l.stalled) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(l.stallUntil - now).count();
                const int ms = int(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            char drain[64];
            while (::read(wakeRead, drain, sizeof drain) > 0) {
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            auto [l, client] = owners[i - 2];
            const int fd = client ? l->client : l->server;
            if (l->dead || fd < 0 || fd != fds[i].fd || !fds[i].revents)
                continue; // closed while handling its other side
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                readFrom(*l, client);
            if (!l->dead && (fds[i].revents & POLLOUT))
                flush(*l, client);
        }
        if (fds[1].revents & POLLIN)
            acceptClient();
        const auto after = Clock::now();
        for (auto it = links.begin(); it != links.end();) {
            if (it->stalled && !it->dead && after >= it->stallUntil)
                endStall(*it, false);
            if (it->delaying && !it->dead && after >= it->delayUntil) {
                it->delaying = false;
                it->fault = Fault::None;
                it->toClient += it->held;
                it->held.clear();
                flush(*it, true);
            }
            if (!it->stalled && it->server < 0 && it->toClient.isEmpty())
                it->dead = true;
            if (it->dead || it->client < 0) {
                closeFd(it->client);
                closeFd(it->server);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Link &l : links) {
        closeFd(l.client);
        closeFd(l.server);
    }
    links.clear();
}

void FaultProxy::retarget(const QString &targetHost, int targetPort)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(targetHost.toUtf8().constData(), QByteArray::number(targetPort).constData(), &hints, &found)
            != 0
        || !found)
        throw std::runtime_error("FaultProxy: cannot resolve " + targetHost.toStdString());
    std::lock_guard lock(d->mutex);
    std::memcpy(&d->target, found->ai_addr, found->ai_addrlen);
    d->targetLength = found->ai_addrlen;
    ::freeaddrinfo(found);
}

FaultProxy::FaultProxy(const QString &targetHost, int targetPort)
    : d(std::make_unique<Impl>())
{
    retarget(targetHost, targetPort);

    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (d->listener < 0)
        systemError("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(d->listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(d->listener, 64) != 0
        || ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        closeFd(d->listener);
        systemError("listen");
    }
    d->port = ntohs(address.sin_port);
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        closeFd(d->listener);
        systemError("pipe");
    }
    d->wakeRead = wake[0];
    d->wakeWrite = wake[1];
    d->thread = std::thread([this] { d->run(); });
}

FaultProxy::~FaultProxy()
{
    d->stop = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(d->wakeWrite, &byte, 1);
    d->thread.join();
    closeFd(d->listener);
    closeFd(d->wakeRead);
    closeFd(d->wakeWrite);
}

int FaultProxy::port() const
{
    return d->port;
}

void FaultProxy::cutReplyAfter(const QByteArray &sqlPrefix, qint64 bytes)
{
    std::lock_guard lock(d->mutex);
    d->rules.push_back({Fault::Cut, sqlPrefix.toLower(), std::max<qint64>(bytes, 0), 0});
}

void FaultProxy::swallowReplyTo(const QByteArray &sqlPrefix)
{
    std::lock_guard lock(d->mutex);
    d->rules.push_back({Fault::Swallow, sqlPrefix.toLower(), 0, 0});
}

void FaultProxy::delayReplyTo(const QByteArray &sqlPrefix, int ms)
{
    std::lock_guard lock(d->mutex);
    d->rules.push_back({Fault::Delay, sqlPrefix.toLower(), std::max(ms, 0), 0});
}

void FaultProxy::stallReplyTo(const QByteArray &sqlPrefix, int maxSeconds)
{
    std::lock_guard lock(d->mutex);
    d->rules.push_back({Fault::Stall, sqlPrefix.toLower(), 0, std::max(maxSeconds, 0)});
}

void FaultProxy::askForClearPassword(bool on)
{
    std::lock_guard lock(d->mutex);
    d->askClearPassword = on;
}

bool FaultProxy::clientSent(const QByteArray &bytes) const
{
    std::lock_guard lock(d->mutex);
    return d->clientBytes.contains(bytes);
}

void FaultProxy::disarm()
{
    std::lock_guard lock(d->mutex);
    d->rules.clear();
}

int FaultProxy::firedCount() const
{
    std::lock_guard lock(d->mutex);
    return d->fired;
}

bool FaultProxy::lastStallEndedByClient() const
{
    std::lock_guard lock(d->mutex);
    return d->lastStallByClient;
}

int FaultProxy::stallsEnded() const
{
    std::lock_guard lock(d->mutex);
    return d->stallsEnded;
}

bool FaultProxy::waitForStallsEnded(int count, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->stallsEnded >= count; });
}

int FaultProxy::connectionsAccepted() const
{
    std::lock_guard lock(d->mutex);
    return d->accepted;
}
