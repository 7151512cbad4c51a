/*
 * Wires the process-wide region operations to the program's desktop, insertion, clock and log,
 * passing the desktop as a function so that it is looked up when needed.
 */
#include "target_apps/region_operations.h"

#include "logging/log_line.h"
#include "program/program_desktop.h"
#include "regions/regions.h"

namespace quillon {

namespace {

// The program's desktop as the target layers, kept open while a caller holds the pointer.
std::shared_ptr<target::TargetDesktop> region_desktop() {
  struct Held {
    std::shared_ptr<ProgramDesktop> desktop;
    target::TargetDesktop layers;
  };
  std::shared_ptr<ProgramDesktop> desktop = program_desktop();
  if (desktop == nullptr) return nullptr;
  // Must come before the next line, which moves desktop into Held.
  target::TargetDesktop layers = layers_of(*desktop);
  auto held = std::make_shared<Held>(Held{std::move(desktop), layers});
  // The aliasing constructor: the result points at the layers but shares ownership of the whole
  // Held, desktop included.
  return std::shared_ptr<target::TargetDesktop>(held, &held->layers);
}

}  // namespace

RegionOperations& region_operations() {
  static Regions regions(RegionsEnvironment{
      .desktop = region_desktop,
      .insertion = &insertion(),
      .now = [] { return std::chrono::steady_clock::now(); },
      .log = [](std::string_view line) { log_line(line); },
      .own_id = std::string(kOwnWindowClass),
  });
  return regions;
}

}  // namespace quillon
