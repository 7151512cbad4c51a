// The tutorial's practice session: `tutorial_sandbox` replaces the live session with the session
// "practice", seeded from a built-in memo; `tutorial_leave` opens again the session that was live before.
#pragma once

#include <array>
#include <string_view>

#include "app/application.h"
#include "docards/docard_operations.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kPracticeSessionId = "practice";

// The memo the tutorial's missions check, one paragraph each, with the section names of the seed
// "memo_named".
inline constexpr std::array<std::string_view, 3> kPracticeParagraphs = {
    "so um the weekly supply report is, uh, finally ready for review. the station is running smoothly and "
    "morale is, you know, pretty high.",
    "hydroponics delivered forty kilograms of tomatoes this cycle. Commander Ferrow approved the extra rations "
    "for the survey team. the water recycler is due for maintenance on friday.",
    "um next cycle we should, uh, order more coffee before the crew notices we are down to the emergency "
    "stash. also the telescope time requests are basically piling up."};
inline constexpr std::array<std::string_view, 3> kPracticeSections = {"intro", "details", "next steps"};

// `tutorial_sandbox`: saves the live session, then makes "practice" live, seeded by `seed`: "memo"
// types the three paragraphs, "memo_named" types each inside its named section, any other seed
// ("empty" among them) leaves it empty. The practice rows are rewritten with the seeded engine in one
// transaction (its sessions row made the first time) together with the swap; a store failure is the
// answer and the live session stays. The session live before is remembered (not when it was
// "practice" itself).
Status tutorial_sandbox(const Application& app, DocardOperations& docards, std::string_view seed);

// `tutorial_leave`: while "practice" is live, opens the session that was live before it; when that one
// is no longer stored, the newest session other than "practice" and "captures"; when there is none, a
// new session. Outside the practice session it changes nothing.
Status tutorial_leave(const Application& app, DocardOperations& docards);

}  // namespace quillon
