// `vantrel-cli records` with the plant's store: init-db, push and --from
// (cli/records_store.cpp).
#pragma once

#include <string>
#include <vector>

namespace vantrel::cli {

int records_init_db(const std::vector<std::string>& args);
int records_push(const std::vector<std::string>& args);
int records_from(const std::vector<std::string>& args);

}  // namespace vantrel::cli
