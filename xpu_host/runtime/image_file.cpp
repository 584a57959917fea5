// Every offset and size comes from the file, so any of them may be anything: sums are checked
// before they are formed, and nothing is read before the range it lies in is known to be within
// the file.
#include "image_file.hpp"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace sycl {
inline namespace _V1 {
namespace detail {
namespace {

using std::to_string;

// The note that carries the identity; the name's size counts its NUL.
constexpr char identity_name[] = "xpu_host";
constexpr Elf64_Word identity_type = 1;

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

[[noreturn]] void refuse_failed_read(int error) {
  refuse("a read failed: " + std::system_category().message(error));
}

std::uint64_t align_up(std::uint64_t n, std::uint64_t align) {
  return (n + align - 1) & ~(align - 1);
}

struct image_file {
  int fd;
  std::uint64_t size;

  // Refuses unless [offset, offset + length) lies within the file.
  void check_within(const std::string& what, std::uint64_t offset, std::uint64_t length) const {
    if (length > std::numeric_limits<std::uint64_t>::max() - offset) {
      refuse("it is corrupt: " + what + " would end at byte " + to_string(offset) + " + " +
             to_string(length) + ", past 2^64");
    }
    if (offset + length > size) {
      refuse("it is truncated: " + what + " ends at byte " + to_string(offset + length) +
             ", the file at byte " + to_string(size));
    }
  }

  // `length` bytes at `offset`, a range within the file.
  void read(void* to, std::uint64_t length, std::uint64_t offset) const {
    auto* at = static_cast<char*>(to);
    while (length > 0) {
      const ssize_t got = pread(fd, at, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) refuse_failed_read(errno);
      if (got == 0) refuse("it is truncated: it shrank while it was read");
      at += got;
      length -= static_cast<std::uint64_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
  }

  // A table of `count` headers of `entry_size` bytes at `offset`, checked to be headers of this
  // `kind` (program or section) and to lie within the file.
  template <class Header>
  std::vector<Header> read_table(const std::string& kind, std::uint64_t offset, std::size_t count,
                                 std::size_t entry_size) const {
    if (entry_size != sizeof(Header)) {
      refuse("its " + kind + " headers are " + to_string(entry_size) + " bytes each, not " +
             to_string(sizeof(Header)));
    }
    check_within("the " + kind + " header table", offset, count * sizeof(Header));
    std::vector<Header> table(count);
    read(table.data(), count * sizeof(Header), offset);
    return table;
  }
};

// The identity in note segment `index`, if the segment has it. A note is its header and name, then
// its descriptor, which starts, as the next note does, at the segment's alignment: 8 where that is
// 8 (.note.gnu.property, whose descriptors hold 64-bit words), 4 otherwise.
std::optional<std::string> find_identity(const image_file& file, const Elf64_Phdr& segment,
                                         std::size_t index) {
  const std::uint64_t align = segment.p_align == 8 ? 8 : 4;
  // Offsets within the segment, which lies within the file: no sum below can wrap.
  for (std::uint64_t at = 0; at < segment.p_filesz;) {
    const auto overrun = [&] {
      refuse("it is corrupt: the note at byte " + to_string(segment.p_offset + at) +
             " runs past the end of segment " + to_string(index));
    };
    Elf64_Nhdr note;
    if (segment.p_filesz - at < sizeof note) overrun();
    file.read(&note, sizeof note, segment.p_offset + at);
    const std::uint64_t name_at = at + sizeof note;
    const std::uint64_t descriptor_at = align_up(name_at + note.n_namesz, align);
    if (descriptor_at + note.n_descsz > segment.p_filesz) overrun();
    if (note.n_namesz == sizeof identity_name && note.n_type == identity_type) {
      char name[sizeof identity_name];
      file.read(name, sizeof name, segment.p_offset + name_at);
      if (std::memcmp(name, identity_name, sizeof name) == 0) {
        if (note.n_descsz == 0) refuse("its build identity is empty");
        std::string identity(note.n_descsz, '\0');
        file.read(identity.data(), identity.size(), segment.p_offset + descriptor_at);
        return identity;
      }
    }
    at = align_up(descriptor_at + note.n_descsz, align);
  }
  return std::nullopt;
}

}  // namespace

std::string image_identity(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) refuse_failed_read(errno);
  const image_file file{fd, static_cast<std::uint64_t>(status.st_size)};

  Elf64_Ehdr header{};
  file.read(&header, std::min<std::uint64_t>(file.size, sizeof header), 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) refuse("it is not an ELF file");
  file.check_within("the ELF header", 0, sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_machine != EM_X86_64 || header.e_type != ET_DYN) {
    refuse("it is not a 64-bit x86-64 shared object");
  }
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT) {
    refuse("it is of an unknown ELF version");
  }

  const auto segments =
      file.read_table<Elf64_Phdr>("program", header.e_phoff, header.e_phnum, header.e_phentsize);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Elf64_Phdr& segment = segments[i];
    file.check_within("segment " + to_string(i), segment.p_offset, segment.p_filesz);
    if (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz) {
      refuse("it is corrupt: segment " + to_string(i) + " has " + to_string(segment.p_filesz) +
             " bytes in the file, more than its " + to_string(segment.p_memsz) + " in memory");
    }
  }

  if (header.e_shnum != 0) {
    const auto sections =
        file.read_table<Elf64_Shdr>("section", header.e_shoff, header.e_shnum, header.e_shentsize);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].sh_type == SHT_NOBITS) continue;  // takes no room in the file
      file.check_within("section " + to_string(i), sections[i].sh_offset, sections[i].sh_size);
    }
  }

  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].p_type != PT_NOTE) continue;
    if (auto identity = find_identity(file, segments[i], i)) return *identity;
  }
  refuse("it carries no build identity: it was not made by xpu_host_kernel_images");
}

}  // namespace detail
}  // namespace _V1
}  // namespace sycl
