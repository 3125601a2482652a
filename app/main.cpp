#include <string>
#include <vector>

#include "app/statistics_run.h"

int main(int argc, char** argv) {
  return app::RunKelvarin(std::vector<std::string>(argv, argv + argc));
}
