/*
 * Hides a cell's four pictures at construction, then shows them by piece and by win. A sprite that
 * was not found stays nullptr, and the later calls skip it.
 */
#include "game/GridCell.h"

#include "engine/core/Node.h"

const char* const GridCell::kSpriteNames[4] = {"oSprite", "oWinSprite", "xSprite", "xWinSprite"};

namespace {

engine::Node* hiddenChild(engine::Node* cellNode, const char* name) {
  engine::Node* sprite = cellNode ? cellNode->getChildByName(name) : nullptr;
  if (sprite) sprite->setVisible(false);
  return sprite;
}

void setVisible(engine::Node* node, bool visible) {
  if (node) node->setVisible(visible);
}

}  // namespace

GridCell::GridCell(engine::Node* cellNode) {
  // The indices follow the order of kSpriteNames, so reordering that array would put the wrong
  // picture behind a pointer.
  oSprite = hiddenChild(cellNode, kSpriteNames[0]);
  oWinSprite = hiddenChild(cellNode, kSpriteNames[1]);
  xSprite = hiddenChild(cellNode, kSpriteNames[2]);
  xWinSprite = hiddenChild(cellNode, kSpriteNames[3]);
}

void GridCell::showO() { setVisible(oSprite, true); }

void GridCell::showX() { setVisible(xSprite, true); }

void GridCell::showOWin() {
  setVisible(oSprite, false);
  setVisible(xSprite, false);
  setVisible(oWinSprite, true);
}

void GridCell::showXWin() {
  setVisible(oSprite, false);
  setVisible(xSprite, false);
  setVisible(xWinSprite, true);
}
