#pragma once

#include <string_view>

namespace pellora
{
class UserInteraction;

// Asks the user whether the origin's site may print, and when the user ticked
// "Don't ask again for this site" appends the site key to the allow or block
// list. The question shows "Unknown Website" for an empty key and then offers
// no remembering. A failure to write the list is shown as an error box and the
// user's answer still stands. Returns true when the user allowed the site.
// Throws ConversionError when the origin names a port that is not a number.
bool AskPermission(std::string_view origin, UserInteraction& interaction);
}  // namespace pellora
