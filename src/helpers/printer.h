#pragma once
// Per-command help pages. Each page is a two-column table written through
// the tab-aligning writer; each function prints its page and returns 0, the
// exit status of a help request.

#include <functional>
#include <string>

#include "helpers/tabwriter.h"

namespace helpers {

using RowWriter = std::function<void(const std::string& left, const std::string& right)>;

// A row (left, right) writes left, TAB, right, TAB and a line break.
RowWriter newLineWriter(TabWriter& w);

int PrintCatHelp();
int PrintDownloadHelp();
int PrintHeadHelp();
int PrintLsHelp();
int PrintMkdirHelp();
int PrintSetPropertiesHelp();
int PrintSetTagsHelp();
int PrintUploadFileHelp();
int PrintViewLinkHelp();

}  // namespace helpers
