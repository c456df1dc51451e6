#pragma once

// Pictures made at test time with ImageMagick's convert, read back as bytes.

#include "Platform/Files/AtomicFile.hpp"
#include "tests/SorvanCore/DSD/ExternalTool.hpp"
#include "tests/SorvanCore/DSD/TempFolder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nadrel::testing {

using sorvan::testing::TempFolder;

/// Runs `convert <arguments...> <format><folder>/<name>` and returns the
/// file's bytes; fails the test (never skips) when convert is missing or
/// fails. `format` forces an output coder, such as "PNG32:" for RGBA.
inline std::string convertImage(const TempFolder& folder, const std::string& name,
                                const std::vector<std::string>& arguments, const std::string& format = "") {
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto path = (folder / name).string();
    argv.push_back(format + path);
    const auto result = sorvan::testing::runTool(argv);
    EXPECT_TRUE(result && result->exitCode == 0) << "convert failed: " << (result ? result->output : "not found");
    return files::readFile(path).value_or("");
}

}  // namespace nadrel::testing
