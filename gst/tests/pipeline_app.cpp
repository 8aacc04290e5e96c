// Runs one pipeline description to its end or its first error:
//
//   pipeline_app DESCRIPTION...
//
// The words are joined as gst-launch-1.0 joins them. Exits 0 at the end of
// the stream; at the first error prints "ERROR: from element PATH: MESSAGE"
// and the debug text, as gst-launch-1.0 does, and exits 1. Unlike
// gst-launch-1.0, which now and then waits for ever when two elements post
// errors at once while the pipeline prerolls, it stops at the first error.
#include <gst/gst.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    std::string description;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) description += ' ';
        description += argv[i];
    }
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "pipeline: %s\n", error != nullptr ? error->message : "?");
        return 1;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    int status = 0;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(msg, &e, &debug);
        gchar* path = gst_object_get_path_string(GST_MESSAGE_SRC(msg));
        std::fprintf(stderr, "ERROR: from element %s: %s\n%s\n", path, e->message,
                     debug != nullptr ? debug : "");
        g_free(path);
        g_free(debug);
        g_error_free(e);
        status = 1;
    }
    gst_message_unref(msg);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return status;
}
