// An application that sets tags on vantrelenc through the GstTagSetter
// interface while upstream sends its own:
//
//   tag_setter_app OUT.mp3 MODE [PICTURE]
//
// encodes a second of a sine from audiotestsrc through taginject (title
// "Upstream title", album "Upstream album") into OUT.mp3, the element given
// the title "Application title" and the artist "Application artist" with the
// merge mode MODE (keep, replace, keep-all or replace-all), and the bytes of
// the file PICTURE as its front cover. Exits 0 when the pipeline reached its
// end, 1 with a message otherwise.
#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUT.mp3 MODE [PICTURE]\n", argv[0]);
        return 2;
    }
    const struct {
        const char* name;
        GstTagMergeMode mode;
    } modes[] = {{"keep", GST_TAG_MERGE_KEEP},
                 {"replace", GST_TAG_MERGE_REPLACE},
                 {"keep-all", GST_TAG_MERGE_KEEP_ALL},
                 {"replace-all", GST_TAG_MERGE_REPLACE_ALL}};
    GstTagMergeMode mode = GST_TAG_MERGE_UNDEFINED;
    for (const auto& m : modes)
        if (std::strcmp(argv[2], m.name) == 0) mode = m.mode;
    if (mode == GST_TAG_MERGE_UNDEFINED) {
        std::fprintf(stderr, "unknown merge mode %s\n", argv[2]);
        return 2;
    }
    const std::string description =
        "audiotestsrc num-buffers=44 samplesperbuffer=1000 ! "
        "audio/x-raw,format=S16LE,rate=44100,channels=2 ! "
        "taginject tags=\"title=\\\"Upstream title\\\",album=\\\"Upstream album\\\"\" ! "
        "vantrelenc name=enc ! filesink location=\"" +
        std::string(argv[1]) + "\"";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        std::fprintf(stderr, "pipeline: %s\n", error != nullptr ? error->message : "?");
        return 1;
    }
    GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
    gst_tag_setter_set_tag_merge_mode(GST_TAG_SETTER(enc), mode);
    gst_tag_setter_add_tags(GST_TAG_SETTER(enc), GST_TAG_MERGE_REPLACE, GST_TAG_TITLE,
                            "Application title", GST_TAG_ARTIST, "Application artist", nullptr);
    if (argc == 4) {
        gchar* bytes = nullptr;
        gsize size = 0;
        GstSample* picture = nullptr;
        if (g_file_get_contents(argv[3], &bytes, &size, nullptr))
            picture = gst_tag_image_data_to_image_sample(
                reinterpret_cast<guint8*>(bytes), guint(size), GST_TAG_IMAGE_TYPE_FRONT_COVER);
        g_free(bytes);
        if (picture == nullptr) {
            std::fprintf(stderr, "cannot read the picture %s\n", argv[3]);
            return 1;
        }
        gst_tag_setter_add_tags(GST_TAG_SETTER(enc), GST_TAG_MERGE_APPEND, GST_TAG_IMAGE, picture,
                                nullptr);
        gst_sample_unref(picture);
    }
    gst_object_unref(enc);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    int status = 0;
    if (msg == nullptr || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        if (msg != nullptr) gst_message_parse_error(msg, &err, nullptr);
        std::fprintf(stderr, "error: %s\n", err != nullptr ? err->message : "no message");
        if (err != nullptr) g_error_free(err);
        status = 1;
    }
    if (msg != nullptr) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    gst_deinit();
    return status;
}
