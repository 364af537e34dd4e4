// Placeholder so the support library always has a translation unit.
namespace tavrik::testing { int supportAnchor = 0; }
