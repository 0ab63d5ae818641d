#pragma once
// The wait cursor while the program waits for the application server: from
// the beginning of a call of any socket connection to its end, however it
// ends, the application's override cursor is the wait cursor; an override
// cursor set before the call is back after it. The calls still block the
// window; the cursor only shows the user why.
//
// One object at a time installs the connections' wait hook for its lifetime;
// TApplication holds one.

class TWaitCursor {
 public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};
