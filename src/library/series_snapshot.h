#pragma once
// The series rules of a scan over one read of the series folder (see chapter_listing.h,
// series_volumes.h and listing_cache.h for their meaning), so a scan reads each folder once.
#include <vector>

#include "library/chapter.h"
#include "library/dir_snapshot.h"
#include "library/listing_cache.h"
#include "library/series_volumes.h"

namespace kavrel::library {

std::vector<Chapter> list_chapters_in(const DirSnapshot& series, bool with_organized);
VolumeSummary volume_info_in(const DirSnapshot& series, const std::vector<Chapter>& chapters);
// The signature of the entries the snapshot read, each looked at now.
DirSignature dir_stat_in(const DirSnapshot& folder);

}  // namespace kavrel::library
