#pragma once

// The redaction lives with the log sink, which applies it to every line.
#include "Platform/Log/Redaction.hpp"
