import QtQuick
import Nadrel.Views

// The base of every page the router shows: what the window hands a page.
// A page scrolls itself (a page whose body is a big grid makes the grid its
// scroller, header included, so the grid stays lazy); PageScroller is the
// scroller for pages made of ordinary content.
Item {
    property MainWindowController shell: null
    property QtObject viewModel: null
    property ArtworkStoreHandle artworkStore: null
}
