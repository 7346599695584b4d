// The plug-in module: all code, including the exported entry points generated for
// ToolkitPrediction, comes from the toolkitcore archive linked in whole.
