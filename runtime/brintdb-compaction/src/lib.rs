//! Helpers that rewrite a model's columns keeping live rows.
