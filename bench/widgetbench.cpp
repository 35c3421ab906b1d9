#include "widgetbench.h"

namespace quorvel::bench {

std::string WidgetBench::measure(
    const std::string &, const std::map<std::string, std::string> &, bool)
{
    return "null";
}

int WidgetBench::childMain(int, char **, const BenchOptions &)
{
    return 0;
}

} // namespace quorvel::bench
