#include "shell/program.h"

namespace qm {

Program::Program(Locations where, std::string title)
    : locations(std::move(where)),
      page{locations.template_dir, locations.static_dir, std::move(title)},
      settings(data_lock, locations.config_file),
      library(data_lock, locations.index_file),
      picker(locations.base_dir, locations.static_dir / "app_icon.ico")
{
}

}  // namespace qm
