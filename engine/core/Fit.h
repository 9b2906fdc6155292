#pragma once
// Fits a scene to the frame by what it holds. The design area is scaled to cover the frame
// and what overflows is cut off; on a shape far from the design's that cut can take part of
// a screen's content (a panel, the board) or push a docked node (a title, the ad banner) over
// it. Then the scene is shown at a smaller scale, the largest at which all its content lies
// inside the visible area and no docked node covers what must stay clear; the visible area
// then reaches past the design area, and the backdrop nodes are scaled to fill it.

#include <string>

#include "engine/core/Geometry.h"

namespace engine {

class Node;

// What a node is to the fit. Content must lie wholly inside the visible area (a node placed
// wholly outside the design area, a panel parked out of sight, is not asked to); KeepClear
// content must in addition never be covered by a docked node (the board, a form's panel).
// Whatever takes taps (a button, an edit box, a list) is kept clear whatever its role says.
// A node is asked for whether it is shown or not: the room it takes when it shows is kept for
// it, so that the screen keeps one scale while it runs.
// A backdrop is no content: it is scaled about its anchor to cover the visible area. A parked
// node (a panel that slides in) is no content either while it waits out of sight, one visible
// height above the middle of the visible area; sent into view (Node::setInView), it rests in
// the middle of the visible area and is content like any other. Whenever no action moves it,
// every layout places it again where it rests, so a frame that changes shape finds it out of
// sight or in the middle of what the frame now shows.
enum class FitRole { Content, KeepClear, Backdrop, Parked };

// A column of a form (nodes of one parent that name the same column) keeps its order and
// its middle, and each two neighbours move apart until their centres are far enough for both
// to be reached by a finger: half of each one's height, or of the finger's where it takes
// taps and is drawn shorter. Where the spacing is enough already nothing moves.
void layOutColumns(Node* graph, float leastTouch);

// A finger's size, the least a tap target takes taps over: in points, a CSS pixel in a
// browser (SceneManager::leastTouchSize).
inline constexpr float kFingerPoints = 44;

// Pixels per design unit at which the design area just covers the frame.
float coverScale(Size frame, Size design);

// The part of the scene that the frame shows at scale (pixels per design unit), centred on
// the design area: at the cover scale it lies inside the design area, below it it reaches
// past it.
Rect visibleAreaAt(float scale, Size frame, Size design);

// The scale at which graph's content fits the frame (see above): the cover scale when it fits
// there, else the largest smaller one that fits, found to a thousandth, never below a quarter
// of the cover scale. Docks graph's nodes as it tries each scale, so they are left placed for
// some scale tried: lay the graph out for the scale returned afterwards.
// pixelsPerPoint gives a finger's size at each scale (SceneManager::leastTouchSize), for the
// columns.
float fitScale(Node* graph, Size frame, Size design, float pixelsPerPoint);

// Why graph does not fit visible ("" when it does): the first piece of content outside it, or
// the first docked node over content that must stay clear. Docked nodes are taken where they
// are; design is the design area, outside which nothing is asked to be seen.
std::string misfit(const Node* graph, const Rect& visible, Size design);

// Where a parked node rests in visible: its middle, or one visible height above it.
Vec2 restingPlace(const Rect& visible, bool inView);

// Places every parked node under graph that no action moves where it rests in visible.
void layOutParked(Node* graph, const Rect& visible);

// Scales every backdrop node under graph so that its box covers visible (never below the
// scale it was given).
void layOutBackdrops(Node* graph, const Rect& visible);

}  // namespace engine
