// quillon-asset-pack DIR OUT.cc: packs every file below DIR, compressed with brotli, into a C++ source
// that defines quillon::packed_ui_assets() (apps/desktop/ui/native/ui_assets.h). The program serves
// the files from that table; nothing is read from disk at run time. OUT.cc is rewritten only when its
// text changes, so an unchanged front end compiles nothing again.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> mime_type_of(const fs::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},  {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                {".webp", "image/webp"},
      {".gif", "image/gif"},                  {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},               {".woff", "font/woff"},
      {".wasm", "application/wasm"},
  };
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = kTypes.find(extension);
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

// A C++ string literal of any bytes: printable ASCII as itself, the rest as three-digit octal escapes
// (which never swallow a following digit), cut into lines of adjacent literals.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 96) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
      line += 4;
    }
  }
  return out + "\"";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "quillon-asset-pack: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: quillon-asset-pack DIR OUT.cc");
  const fs::path dir = argv[1];
  const fs::path out_path = argv[2];
  std::error_code error;
  if (!fs::is_directory(dir, error)) return fail(dir.string() + " is not a folder");

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path());
  if (error) return fail("cannot list " + dir.string() + ": " + error.message());
  std::sort(files.begin(), files.end());
  if (std::find(files.begin(), files.end(), dir / "index.html") == files.end())
    return fail("no index.html in " + dir.string());

  std::ostringstream text;
  std::ostringstream table;
  text << "// Written by quillon-asset-pack from the front end's build output. Do not edit.\n"
       << "#include \"ui_assets.h\"\n\nnamespace quillon {\nnamespace {\n\n";
  std::size_t index = 0;
  for (const fs::path& file : files) {
    const std::string path = fs::relative(file, dir).generic_string();
    const std::optional<std::string> type = mime_type_of(file);
    if (!type) return fail("no MIME type is known for " + path + ": add its extension to the packer");
    const std::optional<std::string> bytes = read_file(file);
    if (!bytes) return fail("cannot read " + file.string());
    const std::optional<std::string> packed = compress(*bytes);
    if (!packed) return fail("brotli could not compress " + path);
    text << "// " << path << ": " << bytes->size() << " bytes, " << packed->size() << " packed\n"
         << "constexpr char kFile" << index << "[] =\n    " << literal(*packed) << ";\n\n";
    table << "    {" << literal(path) << ", \"" << *type << "\", {kFile" << index << ", " << packed->size() << "}, "
          << bytes->size() << "},\n";
    ++index;
  }
  text << "constexpr platform::PackedAsset kAssets[] = {\n" << table.str() << "};\n\n}  // namespace\n\n"
       << "std::span<const platform::PackedAsset> packed_ui_assets() { return kAssets; }\n\n"
       << "}  // namespace quillon\n";

  const std::string generated = text.str();
  if (read_file(out_path) == generated) return 0;
  const fs::path temporary = out_path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << generated;
    if (!out.flush()) return fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, out_path, error);
  if (error) return fail("cannot write " + out_path.string() + ": " + error.message());
  return 0;
}
