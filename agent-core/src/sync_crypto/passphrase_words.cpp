#include "agent-core/src/sync_crypto/passphrase_words.h"

namespace lumadrift::agent::sync_crypto {

// Distinct, lower-case a-z, 3 to 9 letters, none a prefix of another, in alphabetical order: one
// random byte picks one word, so a passphrase of twelve words carries 96 bits.
const std::array<std::string_view, 256> kPassphraseWords = {
    "acorn",    "acre",    "adobe",   "afloat",  "agenda",  "alpine",   "amber",   "anchor", "anvil",   "apricot",
    "arcade",   "archer",  "arena",   "armor",   "aspen",   "atlas",    "attic",   "autumn", "avenue",  "badge",
    "bagel",    "bakery",  "bamboo",  "banjo",   "barley",  "basil",    "beacon",  "beetle", "bishop",  "blanket",
    "blossom",  "bonfire", "border",  "bottle",  "bramble", "breeze",   "bridge",  "brook",  "bucket",  "buffalo",
    "bundle",   "butter",  "cabin",   "cactus",  "camel",   "canal",    "candle",  "canyon", "carbon",  "carpet",
    "castle",   "cedar",   "cellar",  "cherry",  "chimney", "cider",    "circus",  "citrus", "clover",  "cobalt",
    "cobra",    "comet",   "copper",  "coral",   "cottage", "cradle",   "crater",  "crayon", "cricket", "crystal",
    "cupboard", "cushion", "daisy",   "dancer",  "delta",   "desert",   "dial",    "diesel", "dinner",  "dolphin",
    "domino",   "donkey",  "dragon",  "drift",   "dune",    "eagle",    "easel",   "echo",   "eclipse", "elbow",
    "ember",    "emerald", "engine",  "fable",   "falcon",  "feather",  "fern",    "ferry",  "fiddle",  "finch",
    "fjord",    "flannel", "flute",   "forest",  "fossil",  "fountain", "fox",     "galaxy", "garden",  "garnet",
    "geyser",   "ginger",  "glacier", "globe",   "goblet",  "gopher",   "granite", "gravel", "guitar",  "gull",
    "hammock",  "harbor",  "harvest", "hazel",   "helmet",  "heron",    "hickory", "hollow", "honey",   "horizon",
    "hornet",   "husky",   "igloo",   "indigo",  "iris",    "island",   "ivory",   "jacket", "jaguar",  "jasmine",
    "jelly",    "jetty",   "jigsaw",  "jungle",  "juniper", "kayak",    "kernel",  "kettle", "kiwi",    "koala",
    "ladder",   "lagoon",  "lantern", "larch",   "lemon",   "lentil",   "lily",    "linen",  "lizard",  "lobster",
    "locket",   "lotus",   "lumber",  "lynx",    "magnet",  "mango",    "maple",   "marble", "meadow",  "melon",
    "mesa",     "meteor",  "mint",    "mitten",  "monsoon", "mosaic",   "moss",    "muffin", "nectar",  "needle",
    "nettle",   "nickel",  "noodle",  "nutmeg",  "oasis",   "oatmeal",  "ocean",   "olive",  "onyx",    "opal",
    "orbit",    "orchard", "otter",   "oyster",  "paddle",  "pagoda",   "panda",   "parcel", "parrot",  "pebble",
    "pepper",   "pigeon",  "pillow",  "pine",    "planet",  "plum",     "pocket",  "pony",   "poplar",  "potato",
    "prairie",  "pretzel", "puffin",  "pumpkin", "quail",   "quartz",   "quill",   "rabbit", "radish",  "raft",
    "rain",     "raven",   "reef",    "ribbon",  "ridge",   "river",    "robin",   "rocket", "ruby",    "saddle",
    "saffron",  "salmon",  "sandal",  "satchel", "scarf",   "sequoia",  "shadow",  "shell",  "sherbet", "silk",
    "sketch",   "sleigh",  "slope",   "snail",   "sonnet",  "sparrow",  "spruce",  "squash", "stable",  "stream",
    "sugar",    "summit",  "sunset",  "swan",    "tablet",  "tadpole",
};

}  // namespace lumadrift::agent::sync_crypto
