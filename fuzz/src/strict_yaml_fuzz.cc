// Registry and filler-list texts through the strict YAML layer. A text that loads as a registry reads
// to the same functions without the checks, and every function is found under its name; nothing
// escapes the loaders but their error values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "registry/fillers.h"
#include "registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::string_view text = fuzzing::as_text(data, size);

  const Result<RegistryFile, LoadError> file = read_registry_file(text);
  const Result<Registry, LoadError> registry = Registry::load(text);
  if (registry) {
    FUZZ_CHECK(file.ok());
    FUZZ_CHECK(registry->functions().size() == file->functions.size());
    for (std::size_t i = 0; i < file->functions.size(); ++i) {
      FUZZ_CHECK(registry->functions()[i].name == file->functions[i].name);
      FUZZ_CHECK(registry->functions()[i].args == file->functions[i].args);
      FUZZ_CHECK(registry->index_of(file->functions[i].name) == i);
    }
    for (const Surface& surface : registry->surfaces()) {
      FUZZ_CHECK(!surface.words.empty() && surface.function < registry->functions().size());
    }
  }

  const Result<FillersFile, LoadError> fillers = FillersFile::load(text);
  if (fillers) (void)enabled_filler_words(fillers->fillers);
  return 0;
}
