/*
 * Forwards QML's trace calls to one AlbumUISpans, picked anew at each call.
 */
#include "AlbumGridSpans.hpp"

#include "Nadrel/Artwork/AlbumUISpans.hpp"

namespace nadrel {
namespace {

// Not owned: spans given to useSpans must stay alive until it is called with nullptr or with
// others.
AlbumUISpans* gridSpansOverride = nullptr;

AlbumUISpans& gridSpans() { return gridSpansOverride ? *gridSpansOverride : AlbumUISpans::shared(); }

}  // namespace

AlbumGridSpans::AlbumGridSpans(QObject* parent) : QObject(parent) {}

void AlbumGridSpans::useSpans(AlbumUISpans* spans) { gridSpansOverride = spans; }

void AlbumGridSpans::gridBody(int albums) const { gridSpans().gridBody(albums); }

void AlbumGridSpans::cellBody() const { gridSpans().cellBody(); }

void AlbumGridSpans::firstCell() const { gridSpans().firstCell(); }

void AlbumGridSpans::gridAppeared() const { gridSpans().gridAppeared(); }

}  // namespace nadrel
