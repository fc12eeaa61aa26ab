#pragma once
// How a small call's reply settles the post that carried it, in the shell's
// world (transport.js reads it): "1" and the JSON text of a success, "0" and
// that of an error. Raw replies have no such form: a script delivers them.
#include "bridge/reply.h"

#include <optional>
#include <string>

namespace pensly::bridge {

std::optional<std::string> postAnswer(const Reply& reply);

} // namespace pensly::bridge
