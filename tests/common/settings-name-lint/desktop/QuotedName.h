#pragma once

// What the name check must refuse: a setting's name written outside the table.
inline constexpr const char* kQuotedName = "AskUnknownSites";
