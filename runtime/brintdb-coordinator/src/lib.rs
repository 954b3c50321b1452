//! Client of the commit coordinator.
