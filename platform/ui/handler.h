#pragma once
// The one place through which every event handler of every component runs.
// What leaves the handler is caught here: the silent abort EAbort shows nothing,
// any other exception goes to the application's default error box. Nothing
// ever crosses Qt's event loop. Returns false when the handler raised.

#include <functional>

bool CallHandler(const std::function<void()>& handler);
