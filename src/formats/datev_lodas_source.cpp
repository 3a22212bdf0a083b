/*
 * Reads an input's bytes a second time and gives them out only if their xxh64 still equals the
 * caller's digest. read_again takes them from memory or from disk; ComparedFiles::bytes_of puts a
 * cache keyed by path and digest in front of the disk reads. Both return views that own nothing.
 */
#include "formats/datev_lodas_source.hpp"

#include "digest.hpp"
#include "walk.hpp"

namespace converter::formats::datev_lodas {

IoError changed_since_read() {
  return IoError::custom(IoErrorKind::InvalidData, "changed while the run read it; start again");
}

Expected<Bytes, IoError> read_again(const FileSource& source, std::uint64_t digest,
                                    ReadBuffer& buffer) {
  if (source.held != nullptr) {
    if (xxh64(*source.held) != digest) return unexpected(changed_since_read());
    return Bytes(*source.held);
  }
  if (source.root == nullptr) {
    return unexpected(IoError::custom(IoErrorKind::NotFound, "not a file that can be read again"));
  }
  auto opened = open_beneath(system_folders(), *source.root, source.path);
  if (!opened) return unexpected(std::move(opened.error()));
  BufferTarget target(buffer);
  auto size = platform::read_file_into(**opened, target);
  if (!size) return unexpected(std::move(size.error()));
  const Bytes bytes(buffer.data(), *size);
  if (xxh64(bytes) != digest) return unexpected(changed_since_read());
  return bytes;
}

Expected<Bytes, IoError> ComparedFiles::bytes_of(const FileSource& source, std::uint64_t digest) {
  if (source.held != nullptr) return read_again(source, digest, buffer_);
  for (const Kept& kept : kept_) {
    if (kept.digest == digest && kept.path == source.path) return Bytes(kept.bytes);
  }
  auto bytes = read_again(source, digest, buffer_);
  // A file over the bound stays in buffer_ alone; kept, it would push out all the others and still
  // not fit.
  if (!bytes || bytes->size() > bound_) return bytes;
  // With bound 100, 60 and 30 kept and 50 new, 140 is too much; dropping the 60 leaves 80.
  while (!kept_.empty() && bytes_ + bytes->size() > bound_) {
    bytes_ -= kept_.front().bytes.size();
    kept_.pop_front();
  }
  // Copied because the next disk read reuses buffer_; bytes_ grows only afterwards, so a throw
  // here leaves the total right.
  kept_.push_back({source.path, digest, std::string(*bytes)});
  bytes_ += bytes->size();
  return Bytes(kept_.back().bytes);
}

}  // namespace converter::formats::datev_lodas
