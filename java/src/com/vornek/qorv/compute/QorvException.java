package com.vornek.qorv.compute;

/** A request of the Qorv library failed; the library's own messages are on standard error. */
public class QorvException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  public QorvException(String message) {
    super(message);
  }
}
