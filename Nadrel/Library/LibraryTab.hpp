#pragma once

#include "Platform/Json/EnumText.hpp"

namespace nadrel {

/// The top-level pages of the window, in display order. The raw values are
/// the Simplified Chinese page words and serve only as each tab's stable
/// identity; the text shown is the localised title.
enum class LibraryTab { home, albums, artists, genres, favorites };

template <>
struct EnumText<LibraryTab> {
    static constexpr std::array cases{
        std::pair{LibraryTab::home, std::string_view("首页")},
        std::pair{LibraryTab::albums, std::string_view("专辑")},
        std::pair{LibraryTab::artists, std::string_view("艺术家")},
        std::pair{LibraryTab::genres, std::string_view("流派")},
        std::pair{LibraryTab::favorites, std::string_view("收藏")},
    };
};

}  // namespace nadrel
