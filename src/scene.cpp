// Scene: the camera, the spinning cube and its angle.
#include <algorithm>

#include <allegro.h>
#include <alleggl.h>

#include "cube.h"

int rquad = 0;
unsigned int tex = 0;

// Frustum: square, +-1 at the near plane; distances in eye units.
static const double FRUSTUM_NEAR = 1.0;
static const double FRUSTUM_FAR = 40.0;
static const float CUBE_DISTANCE = 3.0f;  // from the eye to the cube's centre
static const int DEGREES_PER_FRAME = 1;

// Six faces of a cube with corners at +-1, four corners each, counter-clockwise
// seen from outside; every face carries the whole texture, upright on the sides.
const CubeVertex cube[CUBE_VERTICES] = {
    // front, z = +1
    {0, 0, -1, -1, +1}, {1, 0, +1, -1, +1}, {1, 1, +1, +1, +1}, {0, 1, -1, +1, +1},
    // back, z = -1
    {1, 0, -1, -1, -1}, {1, 1, -1, +1, -1}, {0, 1, +1, +1, -1}, {0, 0, +1, -1, -1},
    // top, y = +1
    {0, 1, -1, +1, -1}, {0, 0, -1, +1, +1}, {1, 0, +1, +1, +1}, {1, 1, +1, +1, -1},
    // bottom, y = -1
    {1, 1, -1, -1, -1}, {0, 1, +1, -1, -1}, {0, 0, +1, -1, +1}, {1, 0, -1, -1, +1},
    // right, x = +1
    {1, 0, +1, -1, -1}, {1, 1, +1, +1, -1}, {0, 1, +1, +1, +1}, {0, 0, +1, -1, +1},
    // left, x = -1
    {0, 0, -1, -1, -1}, {1, 0, -1, -1, +1}, {1, 1, -1, +1, +1}, {0, 1, -1, +1, -1},
};

void camera()
{
#ifdef ALLEGRO_WITH_XWINDOWS
    // Full screen on a Wayland desktop is a window of the desktop's size: the
    // 640x480 picture lies in its middle, and the clear blacks the rest.
    const WindowSize window = filled_window_size();
    if (window.width > 0)
        glViewport(std::max(0, (window.width - WINDOW_WIDTH) / 2), std::max(0, (window.height - WINDOW_HEIGHT) / 2),
                   WINDOW_WIDTH, WINDOW_HEIGHT);
#endif
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1.0, 1.0, -1.0, 1.0, FRUSTUM_NEAR, FRUSTUM_FAR);
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void oggetto()
{
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -CUBE_DISTANCE);
    glRotatef(static_cast<float>(rquad), 0.0f, 1.0f, 0.0f);

    glBindTexture(GL_TEXTURE_2D, tex);
    glBegin(GL_QUADS);
    for (const CubeVertex &v : cube) {
        glTexCoord2f(v.s, v.t);
        glVertex3f(v.x, v.y, v.z);
    }
    glEnd();

    glFlush();
    allegro_gl_flip();
}

void rotazione()
{
    const int next = rquad + DEGREES_PER_FRAME;
    rquad = next >= 360 ? 0 : next;
}
