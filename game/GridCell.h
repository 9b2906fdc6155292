#pragma once
// One cell of the board as the scene file draws it: the four pictures of the cell node ("oSprite",
// "oWinSprite", "xSprite", "xWinSprite"). The sprites belong to the scene graph; the cell only
// points to them and is owned by the game scene.

namespace engine {
class Node;
}

class GridCell {
 public:
  // Looks the four sprites up among the cell node's direct children and hides each. The
  // game scene checks beforehand that all four exist.
  explicit GridCell(engine::Node* cellNode);

  void showO();
  void showX();
  void showOWin();
  void showXWin();

  engine::Node* oSprite = nullptr;
  engine::Node* oWinSprite = nullptr;
  engine::Node* xSprite = nullptr;
  engine::Node* xWinSprite = nullptr;

  // The four sprite names, in look-up order.
  static const char* const kSpriteNames[4];
};
