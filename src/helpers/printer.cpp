#include "helpers/printer.h"

namespace helpers {

RowWriter newLineWriter(TabWriter& w) {
  return [&w](const std::string& left, const std::string& right) { w.Write(left + "\t" + right + "\t\n"); };
}

}  // namespace helpers
