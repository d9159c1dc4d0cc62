// Keeps the library non-empty until the layer has sources of its own.
namespace linuxsys {}
