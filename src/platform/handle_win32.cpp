// The Windows side of Handle: kernel object handles.
#include <algorithm>

#include "platform/handle.hpp"
#include "platform/os_error.hpp"
#include "platform/win32.hpp"

namespace converter::platform {

Status<IoError> Handle::close() {
  if (value_ == kClosed) return kSuccess;
  // release() empties value_ before the result is known, so after a failed CloseHandle the
  // destructor does not close the same handle again.
  if (!::CloseHandle(release())) return last_os_error();
  return kSuccess;
}

Status<IoError> write_all(NativeHandle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in 32 bits, so longer input goes out in pieces of at most kMaxTransfer
    // bytes.
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_os_error();
    // Without this exit, a successful call that takes nothing would repeat forever.
    if (written == 0) {
      return IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer");
    }
    bytes.remove_prefix(written);
  }
  return kSuccess;
}

}  // namespace converter::platform
