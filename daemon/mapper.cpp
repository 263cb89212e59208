/*
 * Constructing this mapper registers its single daemon definition, built from three shared
 * constants.
 */
#include "daemon/mapper.h"

#include "daemon/DaemonConstants.h"

namespace pellora
{
TDaemonMapper1::TDaemonMapper1()
{
    AddDefinition({std::string(constants::kDaemonName), std::string(constants::kDaemonDisplayName),
                   std::string(constants::kDaemonClassName)});
}
}  // namespace pellora
