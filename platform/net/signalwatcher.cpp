/*
 * A signal handler writes the signal number as one byte into a socket pair, and a notifier on the
 * other end reads it in the event loop and emits Terminate.
 */
#include "platform/net/signalwatcher.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// End 0 is written by the handler, end 1 is read by the notifier.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  const char byte = char(signal);
  // Only async-signal-safe work here: the byte wakes the notifier.
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[0], &byte, 1);
}
}  // namespace

TSignalWatcher::TSignalWatcher(QObject* parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) return;
  FNotifier = new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    if (::read(gSignalPipe[1], &byte, 1) == 1) emit Terminate(int(byte));
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Writing to a socket whose peer has gone then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
}

TSignalWatcher::~TSignalWatcher() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}
