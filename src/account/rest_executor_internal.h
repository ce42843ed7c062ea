// The steps of the backend's REST calls (account/rest_executor.h): their own,
// the table access's and their tests', no other subsystem's.
#pragma once

#include <string>
#include <string_view>

#include "account/rest_executor.h"

namespace savrun::account {

// The backend's error object as "[code] message", else the body as it came.
std::string rest_error_detail(const std::string& body);

// True for "savrun_" followed by lower-case letters and "_", optionally after
// "rpc/".
bool is_allowed_table(std::string_view table);

}  // namespace savrun::account
