// The checks that stand between dlopen and a kernel image file: each broken file is refused with
// its reason, and the shared objects real linkers write pass them.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_file.hpp"

namespace {

constexpr char no_identity[] =
    "it carries no build identity: it was not made by xpu_host_kernel_images";

// A shared object as small as it can be: a loadable segment over everything up to the section
// headers, a note segment with a GNU build ID and then the identity, and section headers, the last
// for a .bss that, taking no room in the file, lies past its end.
struct image {
  Elf64_Ehdr header;
  Elf64_Phdr segments[2];
  struct {
    Elf64_Nhdr header;
    char name[4];
    unsigned char descriptor[8];
  } build_id;
  struct {
    Elf64_Nhdr header;
    char name[12];
    unsigned char descriptor[16];
  } identity;
  Elf64_Shdr sections[3];
};
static_assert(sizeof(image) == 432 && offsetof(image, build_id) == 176 &&
              offsetof(image, identity) == 200 && offsetof(image, sections) == 240);

const std::string identity_bytes = "0123456789abcdef";

image valid_image() {
  constexpr Elf64_Off notes = offsetof(image, build_id);
  image i{};
  std::memcpy(i.header.e_ident, ELFMAG, SELFMAG);
  i.header.e_ident[EI_CLASS] = ELFCLASS64;
  i.header.e_ident[EI_DATA] = ELFDATA2LSB;
  i.header.e_ident[EI_VERSION] = EV_CURRENT;
  i.header.e_type = ET_DYN;
  i.header.e_machine = EM_X86_64;
  i.header.e_version = EV_CURRENT;
  i.header.e_phoff = offsetof(image, segments);
  i.header.e_shoff = offsetof(image, sections);
  i.header.e_ehsize = sizeof(Elf64_Ehdr);
  i.header.e_phentsize = sizeof(Elf64_Phdr);
  i.header.e_phnum = 2;
  i.header.e_shentsize = sizeof(Elf64_Shdr);
  i.header.e_shnum = 3;
  i.segments[0] = {PT_LOAD, PF_R, 0, 0, 0, offsetof(image, sections), 0x2000, 0x1000};
  i.segments[1] = {PT_NOTE, PF_R, notes, notes, notes, 64, 64, 4};
  i.build_id.header = {4, 8, NT_GNU_BUILD_ID};
  std::memcpy(i.build_id.name, "GNU", 4);
  i.identity.header = {9, 16, 1};
  std::memcpy(i.identity.name, "xpu_host", 9);
  std::memcpy(i.identity.descriptor, identity_bytes.data(), 16);
  i.sections[1] = {1, SHT_NOTE, SHF_ALLOC, notes, notes, 64, 0, 0, 4, 0};
  i.sections[2] = {7, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x1000, 0x1000, 0x1000, 0, 0, 8, 0};
  return i;
}

// What image_identity makes of the first `length` bytes of `i` as a file.
std::string identity_of(const image& i, std::size_t length) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
  if (!file || std::fwrite(&i, 1, length, file.get()) != length || std::fflush(file.get()) != 0) {
    throw std::logic_error("cannot write a temporary file");
  }
  return sycl::detail::image_identity(fileno(file.get()));
}

TEST(ImageFile, AValidImageGivesItsIdentity) {
  image i = valid_image();
  EXPECT_EQ(identity_of(i, sizeof i), identity_bytes);
  // In a segment aligned to 8, each note starts at a multiple of 8: the identity still follows
  // the build ID once that is cut to 4 bytes.
  i.segments[1].p_align = 8;
  i.build_id.header.n_descsz = 4;
  EXPECT_EQ(identity_of(i, sizeof i), identity_bytes);
}

struct broken_file {
  const char* name;
  void (*breaks)(image&);
  std::size_t length;  // of the file, which is cut there
  const char* reason;  // or its start
};

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

const broken_file broken_files[] = {
    {"Empty", [](image&) {}, 0, "it is not an ELF file"},
    {"NotElf", [](image& i) { i.header.e_ident[EI_MAG1] = 'X'; }, sizeof(image),
     "it is not an ELF file"},
    {"CutInTheElfHeader", [](image&) {}, 40,
     "it is truncated: the ELF header ends at byte 64, the file at byte 40"},
    {"CutInTheProgramHeaders", [](image&) {}, 100,
     "it is truncated: the program header table ends at byte 176, the file at byte 100"},
    {"CutInASegment", [](image&) {}, 220,
     "it is truncated: segment 0 ends at byte 240, the file at byte 220"},
    {"CutInTheSectionHeaders", [](image&) {}, 300,
     "it is truncated: the section header table ends at byte 432, the file at byte 300"},
    {"ThirtyTwoBit", [](image& i) { i.header.e_ident[EI_CLASS] = ELFCLASS32; }, sizeof(image),
     "it is not a 64-bit x86-64 shared object"},
    {"BigEndian", [](image& i) { i.header.e_ident[EI_DATA] = ELFDATA2MSB; }, sizeof(image),
     "it is not a 64-bit x86-64 shared object"},
    {"AnotherMachine", [](image& i) { i.header.e_machine = EM_AARCH64; }, sizeof(image),
     "it is not a 64-bit x86-64 shared object"},
    {"AnExecutable", [](image& i) { i.header.e_type = ET_EXEC; }, sizeof(image),
     "it is not a 64-bit x86-64 shared object"},
    {"AnotherElfVersion", [](image& i) { i.header.e_version = 2; }, sizeof(image),
     "it is of an unknown ELF version"},
    {"ProgramHeadersOfAnotherSize", [](image& i) { i.header.e_phentsize = 32; }, sizeof(image),
     "its program headers are 32 bytes each, not 56"},
    {"ProgramHeaderTableWrapsAround", [](image& i) { i.header.e_phoff = u64_max - 63; },
     sizeof(image),
     "it is corrupt: the program header table would end at byte 18446744073709551552 + 112, past "
     "2^64"},
    {"SegmentWrapsAround",
     [](image& i) {
       i.segments[1].p_offset = 16;
       i.segments[1].p_filesz = u64_max - 7;
     },
     sizeof(image),
     "it is corrupt: segment 1 would end at byte 16 + 18446744073709551608, past 2^64"},
    {"LoadSegmentLargerInTheFileThanInMemory", [](image& i) { i.segments[0].p_memsz = 100; },
     sizeof(image),
     "it is corrupt: segment 0 has 240 bytes in the file, more than its 100 in memory"},
    {"SectionHeadersOfAnotherSize", [](image& i) { i.header.e_shentsize = 40; }, sizeof(image),
     "its section headers are 40 bytes each, not 64"},
    {"SectionHeadersPastTheEnd", [](image& i) { i.header.e_shoff = 1000; }, sizeof(image),
     "it is truncated: the section header table ends at byte 1192, the file at byte 432"},
    {"SectionPastTheEnd", [](image& i) { i.sections[1].sh_size = 1000; }, sizeof(image),
     "it is truncated: section 1 ends at byte 1176, the file at byte 432"},
    {"NoteDescriptorRunsPastItsSegment", [](image& i) { i.identity.header.n_descsz = 17; },
     sizeof(image), "it is corrupt: the note at byte 200 runs past the end of segment 1"},
    // A name size that wraps around 2^32 once padded.
    {"NoteNameRunsPastItsSegment", [](image& i) { i.build_id.header.n_namesz = 0xfffffffe; },
     sizeof(image), "it is corrupt: the note at byte 176 runs past the end of segment 1"},
    {"NoteHeaderRunsPastItsSegment", [](image& i) { i.segments[1].p_filesz = 30; }, sizeof(image),
     "it is corrupt: the note at byte 200 runs past the end of segment 1"},
    {"IdentityPastItsSegment", [](image& i) { i.segments[1].p_filesz = 24; }, sizeof(image),
     no_identity},
    {"IdentityOnlyInASection", [](image& i) { i.segments[1].p_type = PT_NULL; }, sizeof(image),
     no_identity},
    {"IdentityOfAnotherName", [](image& i) { i.identity.name[7] = 'x'; }, sizeof(image),
     no_identity},
    {"IdentityOfAnotherType", [](image& i) { i.identity.header.n_type = 2; }, sizeof(image),
     no_identity},
    {"EmptyIdentity",
     [](image& i) {
       i.identity.header.n_descsz = 0;
       i.segments[1].p_filesz = 48;
     },
     sizeof(image), "its build identity is empty"},
};

void PrintTo(const broken_file& file, std::ostream* out) { *out << file.name; }

class ImageFileBroken : public ::testing::TestWithParam<broken_file> {};

TEST_P(ImageFileBroken, IsRefusedWithItsReason) {
  image i = valid_image();
  GetParam().breaks(i);
  try {
    identity_of(i, GetParam().length);
    ADD_FAILURE() << "the file was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().reason, 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(ImageFile, ImageFileBroken, ::testing::ValuesIn(broken_files),
                         [](const auto& info) { return std::string(info.param.name); });

// Every shared object this program has loaded, as linkers made them: libc and the loader, whose
// note segments include one aligned to 8, libstdc++, PyTorch's, this runtime's own.
TEST(ImageFile, LoadedSharedObjectsAreSoundButCarryNoIdentity) {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* paths) {
        // The program has no name here, the vDSO no file.
        if (info->dlpi_name[0] == '/') {
          static_cast<std::vector<std::string>*>(paths)->push_back(info->dlpi_name);
        }
        return 0;
      },
      &paths);
  ASSERT_GE(paths.size(), 3u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    try {
      sycl::detail::image_identity(fd);
      ADD_FAILURE() << "it has an identity";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), no_identity);
    }
    close(fd);
  }
}

}  // namespace
