// The names that the timecode module's code uses: module attributes,
// attributes of the objects it works on, and its constant texts.
#pragma once

#include "core/ref.hpp"

namespace vadid::timecode {

// Module attributes.
inline Name kRe{"re"};
inline Name kFraction{"Fraction"};
inline Name kNominalRate{"nominal_rate"};
inline Name kIsDropCapable{"is_drop_capable"};
inline Name kDropCount{"_drop_count"};
inline Name kTcToFrames{"tc_to_frames"};
inline Name kFramesToTc{"frames_to_tc"};
inline Name kTimecode{"Timecode"};
inline Name kRound{"round"};

// Attributes.
inline Name kInit{"__init__"};
inline Name kCall{"__call__"};
inline Name kStrip{"strip"};
inline Name kSplit{"split"};
inline Name kDenominator{"denominator"};
inline Name kFps{"fps"};
inline Name kNominal{"nominal"};
inline Name kDrop{"drop"};
inline Name kStartTc{"start_tc"};
inline Name kOffset{"offset"};
// How an object's attributes are read and set, as a class's dict may say.
inline Name kGetattribute{"__getattribute__"};
inline Name kGetattr{"__getattr__"};
inline Name kSetattr{"__setattr__"};
inline Name kDelattr{"__delattr__"};
inline Name kClassAttr{"__class__"};
inline Name kNewAttr{"__new__"};

// Texts.
inline Name kSemicolon{";"};
inline Name kComma{","};
inline Name kPeriod{"."};
inline Name kColon{":"};
inline Name kSeparators{"[:;.,]"};
inline Name k02d{"02d"};
inline Name kBadTimecode{"Bad timecode: "};

}  // namespace vadid::timecode
