#pragma once
// The claim of a campaign: the claim of a work (workclaim.h), keyed by the campaign's lock
// name and labelled with the campaign and its mailing type.
#include "workclaim.h"

namespace mailer {

using CampaignClaim = ::WorkClaim;
using ::ClaimHeartbeat;
using ::ClaimHolder;
using ::ClaimServer;

}  // namespace mailer
