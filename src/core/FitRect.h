#pragma once

namespace corvane {

struct RectF {
  double X = 0, Y = 0, Width = 0, Height = 0;
};

// Where an image of imageW x imageH lands in a view of viewW x viewH when it
// is scaled with its aspect ratio kept and centred ("Fit"): bars on two
// sides. An empty image or view gives an empty rectangle. The remote view
// draws the partner's screen this way and maps the pointer back through the
// same rectangle, so the two always agree.
RectF FitRect(double viewW, double viewH, double imageW, double imageH);

}  // namespace corvane
