// SPDX-License-Identifier: Apache-2.0
// A watcher's answer to an unmount or eject request: no objection, a refusal, or one to come.
package com.quenlark.quintaver;

import java.util.Objects;
import java.util.concurrent.CompletionStage;

/**
 * What a {@link DiskListener} answers a request to unmount or eject a disk: {@link #ALLOW}, a
 * refusal with its code, or an answer given later ({@link #later}) within the time the system
 * waits for the applications' answers (a request that gets no answer in time goes ahead).
 */
public final class DiskAnswer {
    /** No objection. */
    public static final DiskAnswer ALLOW = new DiskAnswer(0, null);

    private final int code;
    private final CompletionStage<DiskAnswer> later;

    private DiskAnswer(int code, CompletionStage<DiskAnswer> later) {
        this.code = code;
        this.later = later;
    }

    /**
     * A refusal, which the requester gets as the request's status.
     *
     * @param code the refusal's code, not 0
     * @return the answer
     */
    public static DiskAnswer refuse(int code) {
        if (code == 0) {
            throw new IllegalArgumentException("a refusal's code is not 0");
        }
        return new DiskAnswer(code, null);
    }

    /**
     * An answer that comes when the stage completes (a failed stage allows).
     *
     * @param answer the answer to come
     * @return the answer
     */
    public static DiskAnswer later(CompletionStage<DiskAnswer> answer) {
        return new DiskAnswer(0, Objects.requireNonNull(answer, "answer"));
    }

    /**
     * The refusal's code, or 0 for no objection.
     *
     * @return the code
     */
    public int code() {
        return code;
    }

    CompletionStage<DiskAnswer> pending() {
        return later;
    }
}
