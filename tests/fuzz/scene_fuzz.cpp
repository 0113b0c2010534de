// Fuzz target: the scene loader.  The input is written to a file in the
// drive folder and loaded as a scene; any picture either loads into a
// 640 x 480 frame of luminances within 0 to 1, the same on a second load,
// or is refused with a reason.
// -dict=tests/fuzz/scene.dict gives the fuzzer PNG chunk names and PNM
// headers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sim/scene.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumifuzz::Guard guard;
    std::string path = lumifuzz::put_file("SCENE", data, size);
    sim::Scene scene = sim::Scene::uniform(0.25f);
    std::string error;
    if (sim::Scene::load(path, scene, error)) {
        if (scene.luminance().size() != (size_t)sim::Scene::WIDTH * sim::Scene::HEIGHT) abort();
        for (float v : scene.luminance()) {
            if (!(v >= 0.0f && v <= 1.0f)) {
                fprintf(stderr, "lumifuzz: a scene luminance out of 0 to 1: %g\n", v);
                abort();
            }
        }
        sim::Scene again = sim::Scene::uniform(0.75f);
        std::string error_again;
        if (!sim::Scene::load(path, again, error_again) ||
            memcmp(again.luminance().data(), scene.luminance().data(), scene.luminance().size() * sizeof(float)) != 0) {
            fprintf(stderr, "lumifuzz: the scene loads differently the second time\n");
            abort();
        }
    } else if (error.empty() || error.back() == ' ') {
        fprintf(stderr, "lumifuzz: a refused scene without a reason: \"%s\"\n", error.c_str());
        abort();
    }
    return 0;
}
