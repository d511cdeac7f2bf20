/*
 * Finds a named ELF section by reading, in this order, the identification bytes, the file header,
 * the section header table and its name string table, each through a bounds-checked read. The
 * header types follow the ELF class, and every field is byte-swapped when the file's order differs
 * from the host's. readEmbeddedPlist strips trailing zeros from the section and parses the rest as
 * a property-list dictionary.
 */
#include "core/helper/EmbeddedPlist.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/PropertyList.h"

namespace lv {
namespace {

// Section headers are at most this many; a bigger count is not a file we built.
constexpr std::uint64_t kMaxSections = 1u << 16;
// Neither the name table nor the wanted section may exceed 1 MiB; a larger one makes the lookup
// return nothing.
constexpr std::uint64_t kMaxSectionSize = 1u << 20;

struct Reader {
  std::ifstream in;
  std::uint64_t size = 0;
  bool swap = false;

  bool read(std::uint64_t offset, void* out, std::uint64_t length) {
    // Written as length > size - offset so that offset + length cannot overflow; for example, size
    // 100, offset 90 and length 20 fail because 20 > 10.
    if (offset > size || length > size - offset) return false;
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(length));
    return static_cast<std::uint64_t>(in.gcount()) == length;
  }
  template <typename T>
  T fix(T v) const {
    if (!swap) return v;
    T r{};
    auto* s = reinterpret_cast<unsigned char*>(&v);
    auto* d = reinterpret_cast<unsigned char*>(&r);
    for (std::size_t i = 0; i < sizeof(T); ++i) d[i] = s[sizeof(T) - 1 - i];
    return r;
  }
};

struct Section {
  std::uint32_t name;
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t size;
};

template <typename Ehdr, typename Shdr>
std::optional<std::string> findSection(Reader& r, const std::string& wanted) {
  Ehdr eh{};
  if (!r.read(0, &eh, sizeof eh)) return std::nullopt;
  const std::uint64_t shoff = r.fix(eh.e_shoff);
  const std::uint64_t shnum = r.fix(eh.e_shnum);
  const std::uint64_t shentsize = r.fix(eh.e_shentsize);
  const std::uint64_t shstrndx = r.fix(eh.e_shstrndx);
  // shstrndx must index a real header, and each table entry must be at least as big as the struct
  // read from it.
  if (shnum == 0 || shnum > kMaxSections || shentsize < sizeof(Shdr) || shstrndx >= shnum)
    return std::nullopt;
  auto sectionAt = [&](std::uint64_t index) -> std::optional<Section> {
    Shdr sh{};
    if (!r.read(shoff + index * shentsize, &sh, sizeof sh)) return std::nullopt;
    return Section{r.fix(sh.sh_name), r.fix(sh.sh_type), r.fix(sh.sh_offset), r.fix(sh.sh_size)};
  };
  auto names = sectionAt(shstrndx);
  if (!names || names->size > kMaxSectionSize) return std::nullopt;
  std::string table(names->size, '\0');
  if (!r.read(names->offset, table.data(), names->size)) return std::nullopt;
  for (std::uint64_t i = 0; i < shnum; ++i) {
    auto section = sectionAt(i);
    if (!section || section->name >= table.size()) continue;
    // strncmp stops at the end of the table, so a name that runs past it without a zero is
    // compared only up to that point.
    if (std::strncmp(table.c_str() + section->name, wanted.c_str(), table.size() - section->name) != 0)
      continue;
    // The first section with the wanted name decides the result: a NOBITS or oversized one gives
    // nothing, even if a later section has the same name.
    if (section->type == SHT_NOBITS || section->size > kMaxSectionSize) return std::nullopt;
    std::string bytes(section->size, '\0');
    if (!r.read(section->offset, bytes.data(), section->size)) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> readElfSection(const std::filesystem::path& file,
                                          const std::string& sectionName) {
  Reader r;
  r.in.open(file, std::ios::binary);
  if (!r.in) return std::nullopt;
  r.in.seekg(0, std::ios::end);
  r.size = static_cast<std::uint64_t>(r.in.tellg());
  unsigned char ident[EI_NIDENT];
  if (!r.read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return std::nullopt;
  const bool little = ident[EI_DATA] == ELFDATA2LSB;
  if (!little && ident[EI_DATA] != ELFDATA2MSB) return std::nullopt;
  // Bytes are swapped only when the file's order differs from the host's; a little-endian file on
  // a little-endian host is read as it is.
  r.swap = little != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  if (ident[EI_CLASS] == ELFCLASS64) return findSection<Elf64_Ehdr, Elf64_Shdr>(r, sectionName);
  if (ident[EI_CLASS] == ELFCLASS32) return findSection<Elf32_Ehdr, Elf32_Shdr>(r, sectionName);
  return std::nullopt;
}

std::optional<nlohmann::json> readEmbeddedPlist(const std::filesystem::path& file,
                                                const std::string& sectionName) {
  auto bytes = readElfSection(file, sectionName);
  if (!bytes) return std::nullopt;
  // The section holds a C string: the text and its terminating zeros.
  while (!bytes->empty() && bytes->back() == '\0') bytes->pop_back();
  auto value = plist::parse(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace lv
