/*
 * Relays TCP connections through queues that hold each chunk for a fixed time, and counts round
 * trips in the bytes coming from the client. The acceptor thread pairs an accepted socket with a
 * new connection to the target and hands both to a link, which closes them at its end. Within a
 * link, a reader stamps each chunk with its due time and a writer sends it then; they share a
 * mutex-guarded queue per direction and the stop flag. Teardown ends the acceptor first, then the
 * links.
 */
#include "bench/delayproxy.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

// Tries the resolved addresses in turn and returns the first socket that connects, or -1 if none
// does. The caller must close it.
int ConnectTo(const std::string& host, quint16 port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

// Counts the round trips in the stream a PostgreSQL client sends: the
// untyped start (an SSL or GSS request, then the startup message), then
// typed messages, of which a simple query and a Sync each wait for an answer.
class TFrontendCounter {
 public:
  // Parser state lives in the fields, because a chunk may end anywhere, even inside a length. Each
  // connection therefore needs its own counter, fed in stream order.
  int Feed(const char* data, size_t size) {
    int trips = 0;
    for (size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      if (FSkip > 0) {
        --FSkip;
        continue;
      }
      if (FTyped && FHead == 0) {
        FType = char(byte);
        FHead = 1;
        continue;
      }
      FLength = (FLength << 8) | byte;
      if (++FHead < (FTyped ? 5 : 4)) continue;
      if (FTyped) {
        trips += FType == 'Q' || FType == 'S';
        // The length counts its own four bytes but not the type byte. A Sync is 'S' 0 0 0 4: it is
        // counted at its fifth byte and leaves 0 bytes to skip.
        FSkip = FLength - 4;
      } else {
        FSkip = FLength - 4;
        // An SSL or GSS encryption request (8 bytes) precedes the startup message.
        FTyped = FLength != 8;
      }
      FHead = 0;
      FLength = 0;
    }
    return trips;
  }

 private:
  bool FTyped = false;
  char FType = 0;
  int FHead = 0;
  quint32 FLength = 0;
  qint64 FSkip = 0;
};

}  // namespace

// One proxied connection: a thread per direction reads and queues chunks,
// another writes each once its delay has passed.
class TDelayProxy::TLink {
 public:
  TLink(int client, int server, std::chrono::microseconds delay, std::atomic<qint64>& trips)
      : FClient(client), FServer(server), FDelay(delay), FTrips(trips) {
    // Both pipes must exist before the first thread starts, since the threads use them at once.
    FUp = std::make_unique<TPipe>();
    FDown = std::make_unique<TPipe>();
    FThreads.emplace_back([this] { Read(FClient, *FUp, true); });
    FThreads.emplace_back([this] { Write(FServer, *FUp); });
    FThreads.emplace_back([this] { Read(FServer, *FDown, false); });
    FThreads.emplace_back([this] { Write(FClient, *FDown); });
  }
  ~TLink() {
    Stop();
    for (std::thread& t : FThreads) t.join();
    // The sockets are closed only after the joins, so no thread can touch a descriptor number that
    // has been reused.
    close(FClient);
    close(FServer);
  }
  void Stop() {
    FStop = true;
    shutdown(FClient, SHUT_RDWR);
    shutdown(FServer, SHUT_RDWR);
    for (TPipe* p : {FUp.get(), FDown.get()}) {
      // Taking the mutex keeps the wakeup from falling between a writer's check of FStop and its
      // sleep.
      const std::lock_guard lock(p->Mutex);
      p->Ready.notify_all();
    }
  }

 private:
  struct TPipe {
    std::mutex Mutex;
    std::condition_variable Ready;
    std::deque<std::pair<TClock::time_point, std::string>> Chunks;
    bool Closed = false;
  };

  void Read(int from, TPipe& pipe, bool count) {
    TFrontendCounter counter;
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = recv(from, buffer, sizeof buffer, 0);
      if (n <= 0 || FStop) break;
      if (count) FTrips += counter.Feed(buffer, size_t(n));
      const std::lock_guard lock(pipe.Mutex);
      // The due time counts from arrival, so delays overlap: with a 5 ms delay, chunks read at 0
      // and 1 ms are due at 5 and 6 ms, not 5 and 10.
      pipe.Chunks.emplace_back(TClock::now() + FDelay, std::string(buffer, size_t(n)));
      pipe.Ready.notify_one();
    }
    const std::lock_guard lock(pipe.Mutex);
    pipe.Closed = true;
    pipe.Ready.notify_one();
  }

  void Write(int to, TPipe& pipe) {
    for (;;) {
      std::pair<TClock::time_point, std::string> chunk;
      {
        std::unique_lock lock(pipe.Mutex);
        pipe.Ready.wait(lock, [&] { return !pipe.Chunks.empty() || pipe.Closed || FStop; });
        // Closed alone does not end the loop: chunks still queued are sent first. FStop drops
        // them.
        if (pipe.Chunks.empty() || FStop) break;
        chunk = std::move(pipe.Chunks.front());
        pipe.Chunks.pop_front();
      }
      std::this_thread::sleep_until(chunk.first);
      for (size_t at = 0; at < chunk.second.size();) {
        const ssize_t n = send(to, chunk.second.data() + at, chunk.second.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
      }
    }
    // Passes the end of the stream on while the other direction keeps flowing.
    shutdown(to, SHUT_WR);
  }

  const int FClient, FServer;
  const std::chrono::microseconds FDelay;
  std::atomic<qint64>& FTrips;
  std::atomic<bool> FStop{false};
  std::unique_ptr<TPipe> FUp, FDown;
  std::vector<std::thread> FThreads;
};

TDelayProxy::TDelayProxy(std::string targetHost, quint16 targetPort, std::chrono::microseconds delayEachWay)
    : FHost(std::move(targetHost)), FTargetPort(targetPort), FDelay(delayEachWay) {
  FListener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one and getsockname reads it back.
  socklen_t length = sizeof address;
  if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(FListener, 64) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    qFatal("delay proxy: cannot listen: %s", strerror(errno));
  FPort = ntohs(address.sin_port);
  FAcceptor = std::thread([this] { Accept(); });
}

TDelayProxy::~TDelayProxy() {
  FStop = true;
  shutdown(FListener, SHUT_RDWR);
  // Joined before FMutex is taken, because Accept locks it to add a link; afterwards no new link
  // can appear.
  FAcceptor.join();
  close(FListener);
  const std::lock_guard lock(FMutex);
  // Stopping every link before destroying any lets their threads wind down together. A writer
  // already sleeping still finishes its delay.
  for (auto& link : FLinks) link->Stop();
  FLinks.clear();
}

void TDelayProxy::Accept() {
  while (!FStop) {
    pollfd waiting{FListener, POLLIN, 0};
    // The 100 ms timeout bounds how long a change of FStop can go unnoticed here.
    if (poll(&waiting, 1, 100) <= 0) continue;
    const int client = accept(FListener, nullptr, nullptr);
    if (client < 0) continue;
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int server = ConnectTo(FHost, FTargetPort);
    if (server < 0) {
      close(client);
      continue;
    }
    const std::lock_guard lock(FMutex);
    FLinks.push_back(std::make_unique<TLink>(client, server, FDelay, FRoundTrips));
  }
}
