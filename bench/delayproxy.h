#pragma once
// A TCP proxy on a loopback port of its own that forwards every connection to
// a PostgreSQL server, holding each chunk back by a fixed delay in each
// direction (a network between the server and its database), and counting the
// client's round trips: its simple queries ('Q') and the Syncs ('S') that end
// each extended-protocol statement, after each of which it waits for the
// database's answer.

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TDelayProxy {
 public:
  TDelayProxy(std::string targetHost, quint16 targetPort, std::chrono::microseconds delayEachWay);
  ~TDelayProxy();  // closes every connection
  TDelayProxy(const TDelayProxy&) = delete;
  TDelayProxy& operator=(const TDelayProxy&) = delete;

  quint16 Port() const { return FPort; }
  // Round trips of all connections so far.
  qint64 RoundTrips() const { return FRoundTrips.load(); }

 private:
  class TLink;
  void Accept();

  const std::string FHost;
  const quint16 FTargetPort;
  const std::chrono::microseconds FDelay;
  int FListener = -1;
  quint16 FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<qint64> FRoundTrips{0};
  std::mutex FMutex;
  std::vector<std::unique_ptr<TLink>> FLinks;  // guarded by FMutex
  std::thread FAcceptor;
};
