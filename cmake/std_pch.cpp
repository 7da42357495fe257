// The owner of a precompiled copy of the standard headers (cmake/VtrPch.cmake): an object
// library of this one empty source, never linked, built so that its header can be reused.
