#pragma once
// Files of one batch that would be saved under one local name: only one of
// them can be kept there, so the others are left out before any transfer
// rather than downloaded in full and then refused or kept by chance.

#include <vector>

#include "helpers/batch_outcome.h"
#include "zentrova/listing_records.h"

namespace zentrova {

// The files with every local name (the sanitized name) once: of several of
// one name the newest is kept (the latest creation time, then the larger
// ID), at the place of the first of them; each other is reported once in
// `outcome` as skipped, by its UID.
std::vector<jsonFileResponse> keepNewestOfEachName(const std::vector<jsonFileResponse>& files,
                                                   helpers::BatchOutcome& outcome);

}  // namespace zentrova
