// A small owner of one XCB connection with the atoms and property reads the target layers share. XCB
// reports a failed request as a value, so a window that vanishes while we look at it is just absent.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::target {

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

class XcbConnection {
 public:
  // None when the display cannot be opened.
  static std::unique_ptr<XcbConnection> open(const std::string& display);
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }
  xcb_atom_t atom(std::string_view name);
  // The property's raw bytes; none when the window or property is absent.
  std::optional<std::string> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
  std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
  bool has_extension(std::string_view name);

 private:
  XcbConnection(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}
  xcb_connection_t* connection_;
  xcb_window_t root_;
};

}  // namespace quillon::target
