#pragma once
// Close requests of the window system (a window's close box, "close" from the
// taskbar) for windows that a modal window blocks. Qt drops those, so the
// program would ignore the user; this object sees every window-system event
// before Qt processes it and hands such a request for a TForm to
// TApplication::CloseBlocked instead. Every other event, the close requests of
// windows that are not blocked among them, goes on to Qt unchanged.
//
// Qt keeps one such handler for the whole process: while another one is
// installed (an earlier TApplication still alive) this one stays out.
// "application" must outlive this object.

#include <memory>

class TApplication;

class TCloseRequests {
 public:
  explicit TCloseRequests(TApplication& application);
  ~TCloseRequests();
  TCloseRequests(const TCloseRequests&) = delete;
  TCloseRequests& operator=(const TCloseRequests&) = delete;

 private:
  class THandler;  // keeps Qt's private headers out of this one
  std::unique_ptr<THandler> FHandler;
};
