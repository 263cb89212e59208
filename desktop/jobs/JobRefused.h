#pragma once

#include "desktop/jobs/JobError.h"

namespace pellora
{
// A job refused for what it asks (a port that is no printer's, an address
// that is no single printer's, too many copies, an archive that unpacks too
// large), not failed by the system: the router logs each one with the site.
class JobRefused : public JobError
{
public:
    using JobError::JobError;
};
}  // namespace pellora
