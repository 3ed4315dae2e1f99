// The visibility as this compiler used to compute it, kept only to show
// what the present one adds: a flood that takes each portal through the
// first chain that reaches it and never again, and a search per portal
// pair that enters each cluster once, through the first chain, with the
// separating planes of the source and the whole pass portal, the first
// plane per source edge that has the pass in front. Both depend on the
// order of the cluster lists, and both leave out lines of sight.
#pragma once

#include "tests/support/visreference.h"

Reference ComputeFirstChainVis(const VisCompiler& v);
